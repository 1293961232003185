// What the decoder-language-model recogniser knows of its two models before
// loading them: the shapes of the audio encoder and the decoder, the special
// tokens of the chat-style prompt, the rotary base and the cache capacity.
// A namespace of constants, so nothing can make an instance or change a value.
// Beside them live the thirty languages a caller may name for a transcription,
// by code or by English name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace sonavex::Qwen3AsrConfig {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t numMelBins = 128;
inline constexpr std::int64_t melWindowSize = 100;
inline constexpr std::int64_t convDownsampleFactor = 8;
// 100 mel frames / 8, rounded up.
inline constexpr std::int64_t outputFramesPerWindow = 13;

inline constexpr std::int64_t encoderDModel = 896;
inline constexpr std::int64_t encoderOutputDim = 1024;
inline constexpr std::int64_t encoderNumLayers = 18;
inline constexpr std::int64_t encoderNumHeads = 14;

inline constexpr std::int64_t hiddenSize = 1024;
inline constexpr std::int64_t intermediateSize = 3072;
inline constexpr std::int64_t numDecoderLayers = 28;
inline constexpr std::int64_t numAttentionHeads = 16;
inline constexpr std::int64_t numKVHeads = 8;
inline constexpr std::int64_t headDim = 128;
inline constexpr std::int64_t vocabSize = 151936;

inline constexpr double ropeTheta = 1000000;
// Describes the model files only: the rotary tables give every frequency the
// token's single position and never apply these sections.
inline constexpr std::array<std::int64_t, 3> mropeSection{24, 20, 20};

inline constexpr std::int64_t audioStartTokenId = 151669;
inline constexpr std::int64_t audioEndTokenId = 151670;
// One per audio-encoder output frame; its embedding is replaced by the frame.
inline constexpr std::int64_t audioTokenId = 151676;
// The transcript text begins after this token.
inline constexpr std::int64_t asrTextTokenId = 151704;
inline constexpr std::int64_t imStartTokenId = 151644;
// Closes a chat turn and also ends generation.
inline constexpr std::int64_t imEndTokenId = 151645;
inline const std::set<std::int64_t> eosTokenIds{151645, 151643};
inline constexpr std::int64_t systemTokenId = 8948;
inline constexpr std::int64_t userTokenId = 872;
inline constexpr std::int64_t assistantTokenId = 77091;
inline constexpr std::int64_t newlineTokenId = 198;

inline constexpr std::int64_t maxSequenceLength = 4096;
inline constexpr double maxAudioSeconds = 30.0;
// Prompt plus generated tokens never exceed the decoder's key-value cache.
inline constexpr std::int64_t maxCacheSeqLen = 512;

// A language the caller may ask for; no language at all (an empty optional)
// lets the model detect it. Declaration order is the order of allCases() and
// of the name search of languageFrom().
enum class Language {
    chinese,
    english,
    cantonese,
    arabic,
    german,
    french,
    spanish,
    portuguese,
    indonesian,
    italian,
    korean,
    russian,
    thai,
    vietnamese,
    japanese,
    turkish,
    hindi,
    malay,
    dutch,
    swedish,
    danish,
    finnish,
    polish,
    czech,
    filipino,
    persian,
    greek,
    hungarian,
    macedonian,
    romanian
};

// The thirty languages in declaration order.
[[nodiscard]] const std::array<Language, 30>& allCases() noexcept;
// The lower-case code: "zh", "en", "yue", ...
[[nodiscard]] std::string_view rawValue(Language language) noexcept;
// "Chinese", "English", "Cantonese", ...
[[nodiscard]] std::string_view englishName(Language language) noexcept;
// The language whose code is exactly `code` (case-sensitive: "EN" is no code).
[[nodiscard]] std::optional<Language> fromRawValue(std::string_view code) noexcept;
// Lenient reading of a caller's text: after full Unicode lower-casing (nothing
// trimmed), a code, else the first English name equal to it ignoring case.
// No prefixes, no region forms such as "en-US".
[[nodiscard]] std::optional<Language> languageFrom(std::string_view text);

}  // namespace sonavex::Qwen3AsrConfig
