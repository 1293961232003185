#include "Sonavex/tts/pockettts/SentencePieceTokenizer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace sonavex {

namespace {

// The word-boundary mark put in front of the text and in place of each space.
constexpr std::string_view boundaryMark = "\u2581";
constexpr std::string_view replacementCharacter = "\uFFFD";

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// it starts with a byte that begins none (stray, overlong, surrogate, cut).
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t index = 2; index < length; ++index)
        if (byte(index) < 0x80 || byte(index) > 0xBF) return 0;
    return length;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

// The mark, then the text with every space replaced by the mark; bytes that
// are not UTF-8 become U+FFFD so that the scalars below are well formed.
// `boundaries` receives the byte offset of every scalar and the end.
std::string prepare(std::string_view text, std::vector<std::size_t>& boundaries) {
    std::string prepared;
    prepared.reserve(text.size() + boundaryMark.size() * 4);
    boundaries.clear();
    boundaries.push_back(0);
    prepared.append(boundaryMark);
    boundaries.push_back(prepared.size());
    while (!text.empty()) {
        if (text.front() == ' ') {
            prepared.append(boundaryMark);
            text.remove_prefix(1);
        } else if (const std::size_t length = sequenceLength(text); length > 0) {
            prepared.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            prepared.append(replacementCharacter);
            text.remove_prefix(1);
        }
        boundaries.push_back(prepared.size());
    }
    return prepared;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    pieceToId_.reserve(pieces_.size());
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        const std::string& text = pieces_[index].piece;
        pieceToId_.insert_or_assign(text, static_cast<int>(index));
        maxPieceLength_ = std::max(maxPieceLength_, scalarCount(text));
    }
}

std::optional<int> SentencePieceTokenizer::id(std::string_view pieceText) const {
    const auto found = pieceToId_.find(pieceText);
    if (found == pieceToId_.end()) return std::nullopt;
    return found->second;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    return viterbiDecode(text);
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(std::string_view text) const {
    std::vector<std::size_t> boundaries;
    const std::string prepared = prepare(text, boundaries);
    const std::size_t n = boundaries.size() - 1;
    if (n == 0) return {};

    constexpr float unreachable = -std::numeric_limits<float>::infinity();
    struct Step {
        int id = 0;
        std::size_t previous = 0;
    };
    std::vector<float> best(n + 1, unreachable);
    std::vector<Step> back(n + 1);
    best[0] = 0;
    const std::string_view whole = prepared;

    for (std::size_t start = 0; start < n; ++start) {
        if (best[start] == unreachable) continue;
        const std::size_t longest = std::min(maxPieceLength_, n - start);
        for (std::size_t length = 1; length <= longest; ++length) {
            const std::size_t end = start + length;
            const auto found = pieceToId_.find(whole.substr(boundaries[start], boundaries[end] - boundaries[start]));
            if (found == pieceToId_.end()) continue;
            const float total = best[start] + pieces_[static_cast<std::size_t>(found->second)].score;
            // Strictly greater: among equal totals the earliest start, that
            // is the longest last piece, stays.
            if (total > best[end]) {
                best[end] = total;
                back[end] = {found->second, start};
            }
        }
    }
    if (best[n] == unreachable) return fallbackEncode(whole, boundaries);

    std::vector<int> ids;
    for (std::size_t position = n; position > 0; position = back[position].previous) ids.push_back(back[position].id);
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<int> SentencePieceTokenizer::fallbackEncode(std::string_view prepared,
                                                        const std::vector<std::size_t>& boundaries) const {
    std::vector<int> ids;
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        const auto found =
            pieceToId_.find(prepared.substr(boundaries[index], boundaries[index + 1] - boundaries[index]));
        if (found != pieceToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace sonavex
