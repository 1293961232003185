// Corrects the text of one recognised window towards the custom vocabulary.
// The recogniser's tokens are joined into timed words; single words, runs of
// adjacent words and words run together that read like a vocabulary term
// become candidates, and each candidate's stretch of frames is scored twice
// with a constrained CTC alignment: once with the term's tokens and once with
// the recognised words' own tokens. The term wins when its score, raised by
// the context-biasing weight (cbw), is strictly greater. Winners are applied
// without overlap, shorter spans first.
//
// Two strategies sit behind `ctcTokenRescore`: term-centric (each term is
// looked for across all words), and word-centric (each word asks for its
// candidate terms, by a linear scan or through a BK-tree), the latter only
// when the BK-tree switch is on. A rescorer is immutable and may be used from
// any thread.
#pragma once

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Sonavex/asr/TokenTiming.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/vocabulary/BKTree.h"
#include "Sonavex/vocabulary/ContextBiasingConstants.h"
#include "Sonavex/vocabulary/CtcKeywordSpotter.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"

namespace sonavex {

class VocabularyRescorer {
public:
    // A text after normalizeForSimilarity (never empty) and its number of
    // space-separated words.
    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        bool operator==(const NormalizedForm&) const = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0;  // start of the word's first token, seconds
        double endTime = 0;    // end of its last token
        bool operator==(const WordTiming&) const = default;
    };

    struct Config {
        bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        int referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        bool operator==(const Config&) const = default;

        [[nodiscard]] static Config defaultConfig() { return {}; }

        // Terms of more tokens than the reference are boosted more, by
        // 0.3 x log2(tokens / reference) of the base; shorter ones are not
        // reduced.
        [[nodiscard]] float adaptiveCbw(float baseCbw, int tokenCount) const noexcept {
            if (!useAdaptiveThresholds || tokenCount <= referenceTokenCount) return baseCbw;
            const float quotient = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
            return baseCbw * (1.0f + 0.3f * std::log2(quotient));
        }
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int spanLength = 0;
        bool operator==(const CandidateMatch&) const = default;
    };

    struct CTCMatchCandidate {
        std::string originalPhrase;  // the covered words as recognised, joined by single spaces
        std::string vocabTerm;
        std::vector<int> vocabTokens;
        float similarity = 0;
        int spanLength = 0;
        std::vector<int> spanIndices;  // consecutive, ascending
        double spanStartTime = 0;
        double spanEndTime = 0;
        bool operator==(const CTCMatchCandidate&) const = default;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0;
        float boostedVocabScore = 0;  // the term's score plus the effective cbw
        std::string replacement;
        std::string reason;
        bool operator==(const CTCMatchResult&) const = default;
    };

    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
        bool operator==(const PendingReplacement&) const = default;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        bool operator==(const RescoringResult&) const = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        bool operator==(const RescoreOutput&) const = default;
    };

    using LogProbs = std::vector<std::vector<float>>;

    // The rescorer for a vocabulary, with the CTC tokenizer of
    // `ctcModelDirectory` (by default the CTC model cache folder). Passes the
    // tokenizer's errors on unchanged.
    [[nodiscard]] static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                   Config config = Config::defaultConfig(),
                                                   const std::optional<std::filesystem::path>& ctcModelDirectory = {});

    // Every field as given; `create` is the usual way in.
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::optional<CtcTokenizer> ctcTokenizer, bool debugMode, bool useBKTree,
                       std::optional<BKTree> bkTree, int bkTreeMaxDistance, Config config);

    // The same rescorer with a BK-tree over its vocabulary and the
    // word-centric strategy switched on.
    [[nodiscard]] VocabularyRescorer withBKTree() const;

    [[nodiscard]] const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    [[nodiscard]] const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    [[nodiscard]] const std::optional<CtcTokenizer>& ctcTokenizer() const noexcept { return ctcTokenizer_; }
    [[nodiscard]] bool debugMode() const noexcept { return debugMode_; }
    [[nodiscard]] bool useBKTree() const noexcept { return useBKTree_; }
    [[nodiscard]] const std::optional<BKTree>& bkTree() const noexcept { return bkTree_; }
    [[nodiscard]] int bkTreeMaxDistance() const noexcept { return bkTreeMaxDistance_; }
    [[nodiscard]] const Config& config() const noexcept { return config_; }

    // The 122 lower-case words that are never replaced alone.
    [[nodiscard]] static const std::unordered_set<std::string>& stopwords();

    // Lower-cased; letters, marks, digits, "'" and "-" kept; tab, line feed
    // and space collapse into single spaces between words; everything else
    // dropped; trimmed.
    [[nodiscard]] static std::string normalizeForSimilarity(std::string_view text);
    // 1 - edit distance / longer length of the lower-cased texts; 1 for two
    // empty texts.
    [[nodiscard]] static float stringSimilarity(std::string_view first, std::string_view second);

    // The term's text, the aliases of every vocabulary term with the same
    // lower-cased text, then its own aliases: normalised, without empties or
    // repeats, in order of first appearance.
    [[nodiscard]] std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    // Every term text and alias, normalised, empties left out.
    [[nodiscard]] std::unordered_set<std::string> buildVocabularyNormalizedSet() const;

    // Tokens joined into words at each "▁" or space mark; empty, "<blank>"
    // and "<pad>" tokens take no part.
    [[nodiscard]] static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);
    [[nodiscard]] static bool isWordBoundary(std::string_view token);
    [[nodiscard]] static std::string stripWordBoundaryPrefix(std::string_view token);
    // The replacement with its first letter upper-cased when the original
    // starts with a capital and the replacement with a lower-case letter.
    [[nodiscard]] static std::string preserveCapitalization(std::string_view original, std::string_view replacement);

    [[nodiscard]] RescoreOutput ctcTokenRescore(const std::string& transcript,
                                                const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
                                                double frameDuration, float cbw, double marginSeconds,
                                                float minSimilarity) const;

    // Terms that the word (alone, run together with the next words, or as a
    // phrase with them) resembles, best first.
    [[nodiscard]] std::vector<CandidateMatch> findCandidateTermsForWord(
        const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized,
        float minSimilarity) const;

    [[nodiscard]] CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs,
                                                  double frameDuration, float cbw, double marginSeconds) const;

    // The threshold for one word: raised to 0.8 for a word of at most four
    // characters that is much shorter than the term.
    [[nodiscard]] float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                              float currentSimilarity, float minSimilarity) const;

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
        bool operator==(const StopwordDecision&) const = default;
    };
    [[nodiscard]] StopwordDecision checkStopwordRules(const std::string& normalizedWord, int spanLength,
                                                      const std::vector<std::string>& spanWords,
                                                      const std::string& vocabTerm, float currentSimilarity) const;

    // Applies the pending replacements that do not overlap one applied
    // before: shorter spans first, then higher similarity, then in order of
    // discovery.
    [[nodiscard]] RescoreOutput finalizeReplacements(std::vector<PendingReplacement> pendingReplacements,
                                                     std::vector<WordTiming>& modifiedWords,
                                                     std::unordered_set<int>& replacedIndices,
                                                     std::vector<RescoringResult>& replacements) const;

private:
    struct CallSettings;
    struct TermView;

    [[nodiscard]] RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::vector<WordTiming>& words,
                                                                     const CallSettings& settings) const;
    [[nodiscard]] RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::vector<WordTiming>& words,
                                                                     const CallSettings& settings) const;
    [[nodiscard]] std::optional<TermView> usableTerm(const CustomVocabularyTerm& term, bool logTooShort) const;
    void evaluateInto(std::vector<PendingReplacement>& pending, CTCMatchCandidate candidate,
                      const CallSettings& settings) const;
    void logDebug(const std::string& message) const;

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::optional<CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    bool useBKTree_ = false;
    std::optional<BKTree> bkTree_;
    int bkTreeMaxDistance_ = ContextBiasingConstants::bkTreeMaxDistance;
    Config config_;
};

}  // namespace sonavex
