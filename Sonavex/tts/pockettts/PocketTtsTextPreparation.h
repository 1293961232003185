// What PocketTts does to a text before any model runs: cutting it into
// chunks of at most a token limit at sentence, clause and word boundaries,
// cleaning each chunk and choosing how many frames may follow its end of
// speech, looking up the embedding rows of its token ids, and building the
// small inputs of the backbone step. Characters here are user-perceived
// characters (extended grapheme clusters); words are split at U+0020 alone.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsConstantsBundle.h"
#include "Sonavex/tts/pockettts/SentencePieceTokenizer.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex::PocketTtsSynthesizer {

// Lower-case words, without their periods, after which a period ends no sentence.
[[nodiscard]] const std::set<std::string, std::less<>>& abbreviations();

struct NormalizedText {
    std::string text;
    int framesAfterEos = 0;  // 3 for a short text, 1 for a long one
    bool operator==(const NormalizedText&) const = default;
};

// Never empty; a single word over the limit stays whole as a chunk of its own.
[[nodiscard]] std::vector<std::string> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                                 int maxTokens);
[[nodiscard]] NormalizedText normalizeText(std::string_view text);

// One row of 1024 values per id. An id outside [0, 4000] is logged and
// clamped. Throws PocketTTSError when the table is not the full 4001 rows.
[[nodiscard]] std::vector<std::vector<float>> embedTokens(std::span<const int> ids,
                                                          const PocketTtsConstantsBundle& constants);
// One second of audio per word plus two, in frames; at least 25.
[[nodiscard]] int estimateMaxFrames(std::string_view text);

// Float32 [32] of the first 32 values; [1, 1, 32] of NaN; [1, 1, 32] of the
// latent. Throw PocketTTSError for fewer than 32 values and the runtime's
// error when the array cannot be made.
[[nodiscard]] platform::MLMultiArray createBosEmbedding(std::span<const float> bosEmbedding);
[[nodiscard]] platform::MLMultiArray createNaNSequence();
[[nodiscard]] platform::MLMultiArray createSequenceFromLatent(std::span<const float> latent);

// The steps of chunkText, exposed for their own tests.
[[nodiscard]] std::vector<std::string> splitSentences(std::string_view text);
[[nodiscard]] std::vector<std::string> splitAtClauseBoundaries(std::string_view sentence);
[[nodiscard]] std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                              const SentencePieceTokenizer& tokenizer, int maxTokens);
[[nodiscard]] std::vector<std::string> splitAtWordBoundaries(std::string_view clause,
                                                             const SentencePieceTokenizer& tokenizer, int maxTokens);

}  // namespace sonavex::PocketTtsSynthesizer
