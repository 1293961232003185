// The trimming works on UTF-8 code points, so a piece ending in a no-break or
// ideographic space is trimmed like an ASCII blank, while a line break a piece
// carries survives.
#include "Sonavex/streaming/Tokenizer.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/FileContents.h"
#include "platform/foundation/BoundedJson.h"

namespace sonavex {

namespace {

constexpr std::string_view wordMark = "\u2581";

// An optional single sign, then ASCII digits only; the value must fit.
std::optional<std::int64_t> identifierOf(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value still fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// The code point starting at text[i] and its length, for valid UTF-8; a stray
// byte reads as itself with length 1.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    if (i + length > text.size()) length = 1;
    if (length == 1) return {lead, 1};
    char32_t point = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {point, length};
}

// The tab and Unicode's space separators (category Zs).
bool isTrimmed(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [point, length] = codePointAt(text, begin);
        if (!isTrimmed(point)) break;
        begin += length;
    }
    std::size_t end = begin;  // one past the last kept code point
    for (std::size_t i = begin; i < text.size();) {
        const auto [point, length] = codePointAt(text, i);
        i += length;
        if (!isTrimmed(point)) end = i;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const auto invalid = [&] {
        return ASRError::processingFailed("Invalid vocabulary file: " + vocabPath.filename().string());
    };
    nlohmann::json json;
    try {
        json = platform::parseJson(readFileContents(vocabPath));
    } catch (const nlohmann::json::out_of_range&) {
        // Nested too deep or a number out of range: no vocabulary either way.
        throw invalid();
    }
    if (!json.is_object()) throw invalid();
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) throw invalid();
        vocab_.emplace(key, value.get<std::string>());
    }
    for (const auto& [key, piece] : vocab_)
        if (const auto id = identifierOf(key)) idToToken_.insert_or_assign(*id, piece);
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    std::string joined;
    for (const auto id : ids)
        if (const auto found = idToToken_.find(id); found != idToToken_.end()) joined += found->second;
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, wordMark.size(), wordMark) == 0) {
            spaced += ' ';
            i += wordMark.size();
        } else {
            spaced += joined[i++];
        }
    }
    return trimmed(spaced);
}

}  // namespace sonavex
