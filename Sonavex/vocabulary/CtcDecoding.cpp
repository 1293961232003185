#include "Sonavex/vocabulary/CtcDecoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "Sonavex/vocabulary/UnicodeText.h"

namespace sonavex {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view kWordMark = "\u2581";

using FrameRows = std::vector<std::span<const float>>;

// A prefix with a fingerprint of its tokens, built up token by token. Beams
// are ordered by fingerprint, then length, then tokens: a fixed order, so
// merges and ties resolve the same way on every run. Hypotheses share most
// of their past, so ordering them token by token would compare that past at
// every map step; the fingerprint tells different prefixes apart at once.
struct PrefixKey {
    std::uint64_t fingerprint = 0;
    std::vector<int> tokens;

    [[nodiscard]] PrefixKey extended(int token) const {
        PrefixKey longer;
        // splitmix64's finaliser over the previous fingerprint and the token.
        std::uint64_t mixed = (fingerprint ^ static_cast<std::uint32_t>(token)) + 0x9E3779B97F4A7C15ull;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        longer.fingerprint = mixed ^ (mixed >> 31);
        longer.tokens.reserve(tokens.size() + 1);
        longer.tokens.assign(tokens.begin(), tokens.end());
        longer.tokens.push_back(token);
        return longer;
    }

    bool operator<(const PrefixKey& other) const {
        if (fingerprint != other.fingerprint) return fingerprint < other.fingerprint;
        if (tokens.size() != other.tokens.size()) return tokens.size() < other.tokens.size();
        return tokens < other.tokens;
    }
};
using BeamMap = std::map<PrefixKey, CtcBeam>;

// The beam's language-model state without its prefix, which the map key holds.
CtcBeam stateOf(const CtcBeam& beam) {
    return CtcBeam{{}, 0, 0, beam.lmScore, beam.wordPieces, beam.prevWord};
}

FrameRows rowsOf(std::span<const std::vector<float>> frames) {
    return FrameRows(frames.begin(), frames.end());
}

// Views the first batch entry's frames in place.
FrameRows rowsOf(const platform::MLMultiArray& logProbs) {
    const auto& shape = logProbs.shape();
    if (shape.size() != 3)
        throw std::invalid_argument("CTC log-probabilities must have three dimensions [batch, T, V], not " +
                                    platform::bracketedShape(shape));
    if (logProbs.dataType() != platform::MLMultiArrayDataType::float32)
        throw std::invalid_argument("CTC log-probabilities must be Float32, not " +
                                    platform::rawValue(logProbs.dataType()));
    if (shape[0] == 0 || shape[1] == 0 || shape[2] == 0) return {};
    if (!logProbs.isContiguous())
        throw std::invalid_argument("CTC log-probabilities must be stored contiguously, in row-major order");
    const auto frameCount = static_cast<std::size_t>(shape[1]);
    const auto vocabularySize = static_cast<std::size_t>(shape[2]);
    const float* first = logProbs.data<float>();
    FrameRows rows;
    rows.reserve(frameCount);
    for (std::size_t t = 0; t < frameCount; ++t) rows.emplace_back(first + t * vocabularySize, vocabularySize);
    return rows;
}

std::string greedy(const FrameRows& frames, const std::map<int, std::string>& vocabulary, int blankId) {
    std::vector<int> tokens;
    int previous = -1;
    for (const auto& frame : frames) {
        if (frame.empty()) continue;
        int best = 0;
        for (std::size_t id = 1; id < frame.size(); ++id)
            if (frame[id] > frame[static_cast<std::size_t>(best)]) best = static_cast<int>(id);
        if (best != blankId && best != previous) tokens.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(tokens, vocabulary);
}

// Highest first; NaN, which only a broken model gives, ranks with minus
// infinity so that the sorts keep a strict order.
float rankOf(float value) noexcept {
    return std::isnan(value) ? kMinusInfinity : value;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string word;
    for (const std::string& piece : pieces) word += piece;
    return word;
}

class BeamSearch {
public:
    BeamSearch(const std::map<int, std::string>& vocabulary, const ARPALanguageModel* lm, int beamWidth, float lmWeight,
               float wordBonus, int blankId, int tokenCandidates)
        : vocabulary_(vocabulary),
          lm_(lm),
          beamWidth_(static_cast<std::size_t>(beamWidth)),
          lmWeight_(lmWeight),
          wordBonus_(wordBonus),
          blankId_(blankId),
          tokenCandidates_(static_cast<std::size_t>(tokenCandidates)) {}

    std::string run(const FrameRows& frames) {
        if (frames.empty() || frames.front().empty()) return "";
        const std::size_t vocabularySize = frames.front().size();
        for (std::size_t t = 1; t < frames.size(); ++t)
            if (frames[t].size() < vocabularySize)
                throw std::invalid_argument(
                    "CTC frame " + std::to_string(t) + " holds " + std::to_string(frames[t].size()) +
                    " log-probabilities, fewer than the first frame's " + std::to_string(vocabularySize));
        preparePieces(vocabularySize);
        std::vector<int> allCandidates;
        allCandidates.reserve(vocabularySize);
        for (std::size_t id = 0; id < vocabularySize; ++id)
            if (static_cast<int>(id) != blankId_) allCandidates.push_back(static_cast<int>(id));
        const std::size_t used = std::min(tokenCandidates_, allCandidates.size());

        BeamMap beams;
        beams.emplace(PrefixKey{}, CtcBeam{{}, 0.0f, kMinusInfinity, 0.0f, {}, std::nullopt});
        std::vector<int> candidates;
        for (const auto& frame : frames) {
            candidates = allCandidates;
            std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(used),
                              candidates.end(), [&](int left, int right) {
                                  const float a = rankOf(frame[static_cast<std::size_t>(left)]);
                                  const float b = rankOf(frame[static_cast<std::size_t>(right)]);
                                  return a > b || (a == b && left < right);
                              });
            candidates.resize(used);
            beams = prune(step(beams, frame, candidates));
        }
        return decodeCtcTokenIds(finalBest(beams), vocabulary_);
    }

private:
    void preparePieces(std::size_t vocabularySize) {
        pieces_.assign(vocabularySize, &noPiece_);
        for (const auto& [id, piece] : vocabulary_)
            if (id >= 0 && static_cast<std::size_t>(id) < vocabularySize)
                pieces_[static_cast<std::size_t>(id)] = &piece;
    }

    BeamMap step(const BeamMap& beams, std::span<const float> frame, const std::vector<int>& candidates) const {
        const float blank = blankId_ >= 0 && static_cast<std::size_t>(blankId_) < frame.size()
                                ? frame[static_cast<std::size_t>(blankId_)]
                                : kMinusInfinity;
        BeamMap next;
        for (const auto& [prefix, beam] : beams) {
            const float acoustic = beam.totalAcoustic();
            merge(next, PrefixKey(prefix), acoustic + blank, kMinusInfinity, [&] { return stateOf(beam); });
            const std::optional<int> last = beam.lastToken();
            for (const int candidate : candidates) {
                const float p = frame[static_cast<std::size_t>(candidate)];
                if (last == candidate) {
                    merge(next, PrefixKey(prefix), kMinusInfinity, beam.pNonBlank + p, [&] { return stateOf(beam); });
                    merge(next, prefix.extended(candidate), kMinusInfinity, beam.pBlank + p,
                          [&] { return advanced(beam, candidate); });
                } else {
                    merge(next, prefix.extended(candidate), kMinusInfinity, acoustic + p,
                          [&] { return advanced(beam, candidate); });
                }
            }
        }
        return next;
    }

    // The first contribution to reach a prefix in a frame sets its language
    // model state; later ones only add their probabilities. So the state is
    // built only when the prefix is new.
    template <class MakeBeam>
    static void merge(BeamMap& into, PrefixKey&& prefix, float pBlank, float pNonBlank, MakeBeam&& makeBeam) {
        auto [position, inserted] = into.try_emplace(std::move(prefix));
        CtcBeam& target = position->second;
        if (!inserted) {
            target.pBlank = logAddExp(target.pBlank, pBlank);
            target.pNonBlank = logAddExp(target.pNonBlank, pNonBlank);
            return;
        }
        target = makeBeam();
        target.prefix = position->first.tokens;
        target.pBlank = pBlank;
        target.pNonBlank = pNonBlank;
    }

    // The word state after `token`: a word-start piece completes the pending
    // word, which the language model scores after the previous one.
    CtcBeam advanced(const CtcBeam& beam, int token) const {
        CtcBeam next;
        next.lmScore = beam.lmScore;
        next.prevWord = beam.prevWord;
        if (lm_ == nullptr) {
            next.wordPieces = beam.wordPieces;
            return next;
        }
        const std::string& piece = *pieces_[static_cast<std::size_t>(token)];
        if (piece.starts_with(kWordMark)) {
            std::string word = joined(beam.wordPieces);
            if (!word.empty()) {
                next.lmScore = beam.lmScore + wordDelta(word, beam.prevWord);
                next.prevWord = std::move(word);
            }
            if (piece.size() > kWordMark.size()) next.wordPieces.push_back(piece.substr(kWordMark.size()));
        } else {
            next.wordPieces = beam.wordPieces;
            next.wordPieces.push_back(piece);
        }
        return next;
    }

    float wordDelta(const std::string& word, const std::optional<std::string>& prev) const {
        return lmWeight_ * lm_->score(word, prev) + wordBonus_;
    }

    BeamMap prune(BeamMap&& beams) const {
        std::vector<std::pair<float, BeamMap::iterator>> ranked;
        ranked.reserve(beams.size());
        for (auto position = beams.begin(); position != beams.end(); ++position)
            ranked.emplace_back(rankOf(position->second.total()), position);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& left, const auto& right) { return left.first > right.first; });
        BeamMap kept;
        const std::size_t count = std::min(beamWidth_, ranked.size());
        for (std::size_t i = 0; i < count; ++i) kept.insert(beams.extract(ranked[i].second));
        return kept;
    }

    // The pending word of each hypothesis is scored before the best is chosen.
    std::vector<int> finalBest(BeamMap& beams) const {
        if (beams.empty()) return {};
        if (lm_ != nullptr) {
            for (auto& [prefix, beam] : beams) {
                const std::string word = joined(beam.wordPieces);
                if (!word.empty()) beam.lmScore += wordDelta(word, beam.prevWord);
            }
        }
        const CtcBeam* best = nullptr;
        for (const auto& [prefix, beam] : beams)
            if (best == nullptr || beam.total() > best->total()) best = &beam;
        return best->prefix;
    }

    const std::map<int, std::string>& vocabulary_;
    const ARPALanguageModel* lm_;
    std::size_t beamWidth_;
    float lmWeight_;
    float wordBonus_;
    int blankId_;
    std::size_t tokenCandidates_;
    std::string noPiece_;
    std::vector<const std::string*> pieces_;
};

void requireNotNegative(int value, const char* name) {
    if (value < 0)
        throw std::invalid_argument(std::string(name) + " must not be negative, got " + std::to_string(value));
}

std::string beamSearch(const FrameRows& frames, const std::map<int, std::string>& vocabulary,
                       const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                       int tokenCandidates) {
    return BeamSearch(vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates).run(frames);
}

}  // namespace

float CtcBeam::totalAcoustic() const noexcept {
    return logAddExp(pBlank, pNonBlank);
}

std::string decodeCtcTokenIds(std::span<const int> tokenIds, const std::map<int, std::string>& vocabulary) {
    std::string text;
    for (const int id : tokenIds)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) text += piece->second;
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        if (std::string_view(text).substr(position).starts_with(kWordMark)) {
            spaced += ' ';
            position += kWordMark.size();
        } else {
            spaced += text[position++];
        }
    }
    return std::string(unicode_text::trimmed(spaced, unicode_text::isHorizontalWhitespace));
}

std::string ctcGreedyDecode(std::span<const std::vector<float>> logProbs, const std::map<int, std::string>& vocabulary,
                            int blankId) {
    return greedy(rowsOf(logProbs), vocabulary, blankId);
}

std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary,
                            int blankId) {
    return greedy(rowsOf(logProbs), vocabulary, blankId);
}

float logAddExp(float a, float b) noexcept {
    if (a == kMinusInfinity) return b;
    if (b == kMinusInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(std::span<const std::vector<float>> logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    requireNotNegative(beamWidth, "beamWidth");
    requireNotNegative(tokenCandidates, "tokenCandidates");
    return beamSearch(rowsOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const std::map<int, std::string>& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    requireNotNegative(beamWidth, "beamWidth");
    requireNotNegative(tokenCandidates, "tokenCandidates");
    return beamSearch(rowsOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace sonavex
