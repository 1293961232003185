#include "Sonavex/streaming/Qwen3AsrManager.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/streaming/Qwen3AsrError.h"
#include "platform/dsp/IndexOfLargest.h"
#include "platform/foundation/Utf8.h"
#include "platform/ml/MLFeatureProvider.h"

namespace sonavex {

namespace cfg = Qwen3AsrConfig;
using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr float maskedOut = -1000000000.0f;

const AppLogger& logger() {
    static const AppLogger instance("Sonavex", "Qwen3AsrManager");
    return instance;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Byte-level BPE spells every byte as one code point: the printable bytes as
// themselves, the other 68 as 256, 257, … in byte order.
const std::map<char32_t, unsigned char>& bpeUnicodeToByte() {
    static const std::map<char32_t, unsigned char> table = [] {
        std::map<char32_t, unsigned char> map;
        char32_t next = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
            map.emplace(printable ? static_cast<char32_t>(byte) : next++, static_cast<unsigned char>(byte));
        }
        return map;
    }();
    return table;
}

bool isWhitespaceOrLineBreak(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}

std::string trimmedOfWhitespace(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrLineBreak(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isWhitespaceOrLineBreak(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

MLMultiArray floatArray(std::vector<std::int64_t> shape) {
    return MLMultiArray(std::move(shape), MLMultiArrayDataType::float32);
}

MLMultiArray createMelInput(const std::vector<std::vector<float>>& melSpectrogram, std::int64_t offset,
                            std::int64_t windowSize, std::int64_t padTo) {
    MLMultiArray input = floatArray({1, cfg::numMelBins, padTo});
    float* cells = input.data<float>();
    for (std::int64_t bin = 0; bin < cfg::numMelBins; ++bin) {
        const auto& row = melSpectrogram[static_cast<std::size_t>(bin)];
        for (std::int64_t j = 0; j < windowSize && offset + j < static_cast<std::int64_t>(row.size()); ++j)
            cells[bin * padTo + j] = row[static_cast<std::size_t>(offset + j)];
    }
    return input;
}

MLMultiArray createBatchedPositionArray(const std::vector<float>& values, std::int64_t seqLen) {
    MLMultiArray array = floatArray({1, seqLen, cfg::headDim});
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

MLMultiArray createPrefillMask(std::int64_t seqLen) {
    MLMultiArray mask = floatArray({1, 1, seqLen, seqLen});
    float* cells = mask.data<float>();
    for (std::int64_t i = 0; i < seqLen; ++i)
        for (std::int64_t j = i + 1; j < seqLen; ++j) cells[i * seqLen + j] = maskedOut;
    return mask;
}

MLMultiArray createDecodeMask(std::int64_t endStep) {
    return floatArray({1, 1, 1, endStep});
}

// The greedy choice over the first vocabSize scores; ties go to the lowest index.
std::int64_t nextToken(const platform::MLFeatureProvider& output, std::vector<float>& scratch) {
    const MLMultiArray* logits = output.multiArrayValue("logits");
    if (!logits) throw Qwen3AsrError::decoderFailed("Missing logits from stateful decoder");
    // Reading past a short output would read memory that is not the model's.
    if (logits->count() < cfg::vocabSize)
        throw Qwen3AsrError::decoderFailed("Logits hold " + std::to_string(logits->count()) + " values, fewer than " +
                                           std::to_string(cfg::vocabSize));
    std::span<const float> scores;
    if (logits->dataType() == MLMultiArrayDataType::float32 && logits->isContiguous()) {
        scores = {logits->data<float>(), static_cast<std::size_t>(cfg::vocabSize)};
    } else {
        scratch.resize(static_cast<std::size_t>(cfg::vocabSize));
        for (std::int64_t i = 0; i < cfg::vocabSize; ++i)
            scratch[static_cast<std::size_t>(i)] = static_cast<float>(logits->value(i));
        scores = scratch;
    }
    const auto largest = platform::indexOfLargest(scores);
    return largest ? static_cast<std::int64_t>(largest->index) : 0;
}

bool isEndToken(std::int64_t token) {
    return cfg::eosTokenIds.contains(token);
}

}  // namespace

Qwen3AsrManager::Qwen3AsrManager() = default;
Qwen3AsrManager::~Qwen3AsrManager() = default;

void Qwen3AsrManager::loadModels(const std::filesystem::path& folder, platform::MLComputeUnits computeUnits) {
    Qwen3AsrModels loaded = Qwen3AsrModels::load(folder, computeUnits);
    {
        std::lock_guard lock(operation_);
        models_ = std::move(loaded);
    }
    logger().info("Qwen3-ASR models (2-model pipeline) loaded successfully");
}

bool Qwen3AsrManager::modelsLoaded() const {
    std::lock_guard lock(operation_);
    return models_.has_value();
}

std::string Qwen3AsrManager::transcribe(std::span<const float> audioSamples, const std::optional<std::string>& language,
                                        std::int64_t maxNewTokens) {
    std::vector<std::vector<float>> mel;
    {
        std::lock_guard lock(operation_);
        mel = melExtractor_.compute(audioSamples);
    }
    if (mel.empty()) throw Qwen3AsrError::generationFailed("Audio too short to extract mel spectrogram");
    return transcribe(mel, language, maxNewTokens);
}

std::string Qwen3AsrManager::transcribe(std::span<const float> audioSamples,
                                        std::optional<Qwen3AsrConfig::Language> language, std::int64_t maxNewTokens) {
    std::optional<std::string> name;
    if (language) name = std::string(cfg::englishName(*language));
    return transcribe(audioSamples, name, maxNewTokens);
}

std::string Qwen3AsrManager::transcribe(const std::vector<std::vector<float>>& melSpectrogram,
                                        const std::optional<std::string>& language, std::int64_t maxNewTokens) {
    std::lock_guard lock(operation_);
    if (!models_) throw Qwen3AsrError::generationFailed("Models not loaded");
    if (static_cast<std::int64_t>(melSpectrogram.size()) != cfg::numMelBins)
        throw Qwen3AsrError::generationFailed("Mel spectrogram has " + std::to_string(melSpectrogram.size()) +
                                              " rows, expected " + std::to_string(cfg::numMelBins));
    if (maxNewTokens < 1) return {};
    const Qwen3AsrModels& models = *models_;
    const auto start = Clock::now();

    std::optional<cfg::Language> parsed;
    if (language) {
        parsed = cfg::languageFrom(*language);
        if (!parsed) logger().error("Unknown language '" + *language + "', using automatic detection");
    }

    auto stepStart = Clock::now();
    const auto audioFeatures = encodeAudio(melSpectrogram, models);
    const double audioSeconds = secondsSince(stepStart);

    const auto promptTokens = buildPromptTokens(static_cast<std::int64_t>(audioFeatures.size()), parsed);
    stepStart = Clock::now();
    const MLMultiArray hiddenStates = embedAndMerge(promptTokens, audioFeatures, models);
    const double embedSeconds = secondsSince(stepStart);

    const auto promptLength = static_cast<std::int64_t>(promptTokens.size());
    stepStart = Clock::now();
    const auto generated = generate(hiddenStates, promptLength, maxNewTokens, models);
    const double generateSeconds = secondsSince(stepStart);

    std::string text = decodeTokens(generated, models.vocabulary);
    logger().debug("Timing: audio=" + formatted("%.2f", audioSeconds) + "s embed=" + formatted("%.2f", embedSeconds) +
                   "s gen=" + formatted("%.2f", generateSeconds) + "s total=" + formatted("%.2f", secondsSince(start)) +
                   "s prompt=" + std::to_string(promptLength) + " decoded=" + std::to_string(generated.size()));
    return text;
}

std::vector<std::vector<float>> Qwen3AsrManager::encodeAudio(const std::vector<std::vector<float>>& melSpectrogram,
                                                             const Qwen3AsrModels& models) const {
    std::vector<std::vector<float>> embeddings;
    if (melSpectrogram.empty() || melSpectrogram.front().empty()) return embeddings;
    const auto frames = static_cast<std::int64_t>(melSpectrogram.front().size());
    for (std::int64_t offset = 0; offset < frames; offset += cfg::melWindowSize) {
        const std::int64_t window = std::min(cfg::melWindowSize, frames - offset);
        MLDictionaryFeatureProvider input;
        input.set("mel_input", createMelInput(melSpectrogram, offset, window, cfg::melWindowSize));
        const auto output = models.audioEncoder.prediction(input);
        const MLMultiArray* features = output.multiArrayValue("audio_features");
        if (!features) throw Qwen3AsrError::encoderFailed("No audio_features output");
        const std::int64_t count = audioFrameCount(window);
        const bool direct = features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous() &&
                            features->count() >= count * cfg::encoderOutputDim;
        for (std::int64_t k = 0; k < count; ++k) {
            std::vector<float> frame(static_cast<std::size_t>(cfg::encoderOutputDim));
            const std::int64_t first = k * cfg::encoderOutputDim;
            if (direct) {
                std::memcpy(frame.data(), features->data<float>() + first, frame.size() * sizeof(float));
            } else {
                for (std::int64_t j = 0; j < cfg::encoderOutputDim; ++j)
                    frame[static_cast<std::size_t>(j)] = static_cast<float>(features->value(first + j));
            }
            embeddings.push_back(std::move(frame));
        }
    }
    return embeddings;
}

const std::vector<std::int32_t>& Qwen3AsrManager::taskTokens(Qwen3AsrConfig::Language language) {
    static const std::map<cfg::Language, std::vector<std::int32_t>> table = [] {
        using L = cfg::Language;
        const std::map<L, std::vector<std::int32_t>> own{
            {L::chinese, {8449}},
            {L::english, {6364}},
            {L::cantonese, {56782, 26730}},
            {L::arabic, {17900}},
            {L::german, {6581}},
            {L::french, {8620}},
            {L::spanish, {14610}},
            {L::portuguese, {42322}},
            {L::indonesian, {66986}},
            {L::italian, {15333}},
            {L::korean, {15791}},
            {L::russian, {10479}},
            {L::thai, {40764}},
            {L::vietnamese, {48416}},
            {L::japanese, {11411}},
            {L::turkish, {38703}},
            {L::hindi, {43083}},
            {L::malay, {80985}},
            {L::dutch, {19227}},
            {L::swedish, {54259}},
            {L::danish, {39093}},
            {L::finnish, {56391}},
            {L::polish, {34827}},
            {L::czech, {51728}},
            {L::filipino, {66847}},
            {L::persian, {59181}},
            {L::greek, {18173}},
            {L::hungarian, {57751}},
            {L::macedonian, {17067, 103881}},
            {L::romanian, {56949}},
        };
        std::map<L, std::vector<std::int32_t>> entries;
        for (const auto& [language, identifiers] : own) {
            std::vector<std::int32_t> tokens{3246, 56541, 279, 7461, 311};
            tokens.insert(tokens.end(), identifiers.begin(), identifiers.end());
            tokens.insert(tokens.end(), {1467, 13});
            entries.emplace(language, std::move(tokens));
        }
        return entries;
    }();
    return table.at(language);
}

std::int64_t Qwen3AsrManager::audioFrameCount(std::int64_t melFrames) {
    if (melFrames <= 0) return 0;
    const std::int64_t rest = melFrames % cfg::melWindowSize;
    return melFrames / cfg::melWindowSize * cfg::outputFramesPerWindow +
           (rest + cfg::convDownsampleFactor - 1) / cfg::convDownsampleFactor;
}

std::int64_t Qwen3AsrManager::promptLength(std::int64_t sampleCount, std::optional<Qwen3AsrConfig::Language> language) {
    // The front end makes one mel frame per 160-sample hop.
    const std::int64_t melFrames = sampleCount / 160;
    return static_cast<std::int64_t>(buildPromptTokens(0, language).size()) + audioFrameCount(melFrames);
}

std::vector<std::int32_t> Qwen3AsrManager::buildPromptTokens(std::int64_t numAudioFrames,
                                                             std::optional<Qwen3AsrConfig::Language> language) {
    const auto id = [](std::int64_t token) { return static_cast<std::int32_t>(token); };
    std::vector<std::int32_t> tokens{id(cfg::imStartTokenId), id(cfg::systemTokenId), id(cfg::newlineTokenId)};
    if (language) {
        const auto& task = taskTokens(*language);
        tokens.insert(tokens.end(), task.begin(), task.end());
    }
    tokens.insert(tokens.end(), {id(cfg::imEndTokenId), id(cfg::newlineTokenId), id(cfg::imStartTokenId),
                                 id(cfg::userTokenId), id(cfg::newlineTokenId), id(cfg::audioStartTokenId)});
    tokens.insert(tokens.end(), static_cast<std::size_t>(std::max<std::int64_t>(numAudioFrames, 0)),
                  id(cfg::audioTokenId));
    tokens.insert(tokens.end(), {id(cfg::audioEndTokenId), id(cfg::imEndTokenId), id(cfg::newlineTokenId),
                                 id(cfg::imStartTokenId), id(cfg::assistantTokenId), id(cfg::newlineTokenId)});
    return tokens;
}

MLMultiArray Qwen3AsrManager::embedAndMerge(std::span<const std::int32_t> promptTokens,
                                            const std::vector<std::vector<float>>& audioFeatures,
                                            const Qwen3AsrModels& models) {
    const auto length = static_cast<std::int64_t>(promptTokens.size());
    MLMultiArray hidden = floatArray({1, length, cfg::hiddenSize});
    float* rows = hidden.data<float>();
    const auto width = static_cast<std::size_t>(cfg::hiddenSize);
    std::size_t nextAudio = 0;
    for (std::size_t t = 0; t < promptTokens.size(); ++t) {
        const std::span<float> row(rows + t * width, width);
        if (promptTokens[t] == cfg::audioTokenId && nextAudio < audioFeatures.size()) {
            const auto& frame = audioFeatures[nextAudio++];
            std::copy_n(frame.begin(), std::min(frame.size(), width), row.begin());
        } else {
            models.embeddingWeights->copyEmbedding(promptTokens[t], row);
        }
    }
    return hidden;
}

std::vector<std::int64_t> Qwen3AsrManager::generate(const MLMultiArray& hiddenStates, std::int64_t promptLength,
                                                    std::int64_t maxNewTokens, const Qwen3AsrModels& models) const {
    platform::MLState state = models.decoderStateful.makeState();
    if (promptLength < 1) throw Qwen3AsrError::generationFailed("Empty prompt");
    const std::int64_t budget = std::min(maxNewTokens, cfg::maxCacheSeqLen - promptLength);
    if (budget < 1)
        throw Qwen3AsrError::generationFailed("Prompt length " + std::to_string(promptLength) +
                                              " exceeds cache capacity " + std::to_string(cfg::maxCacheSeqLen));

    auto start = Clock::now();
    const auto [cos, sin] = rope_.computeRange(0, promptLength);
    MLDictionaryFeatureProvider prefill;
    prefill.set("hidden_states", hiddenStates);
    prefill.set("position_cos", createBatchedPositionArray(cos, promptLength));
    prefill.set("position_sin", createBatchedPositionArray(sin, promptLength));
    prefill.set("attention_mask", createPrefillMask(promptLength));
    std::vector<float> scratch;
    const std::int64_t first = nextToken(models.decoderStateful.prediction(prefill, state), scratch);

    MLMultiArray hidden = floatArray({1, 1, cfg::hiddenSize});
    MLMultiArray positionCos = floatArray({1, 1, cfg::headDim});
    MLMultiArray positionSin = floatArray({1, 1, cfg::headDim});
    std::vector<std::int64_t> tokens;
    if (!isEndToken(first)) tokens.push_back(first);
    logger().debug("Prefill: " + formatted("%.3f", secondsSince(start)) + "s for " + std::to_string(promptLength) +
                   " tokens");
    if (tokens.empty()) return tokens;

    start = Clock::now();
    MLDictionaryFeatureProvider step;
    step.set("hidden_states", hidden);
    step.set("position_cos", positionCos);
    step.set("position_sin", positionSin);
    const std::span<float> hiddenRow(hidden.data<float>(), static_cast<std::size_t>(cfg::hiddenSize));
    const std::span<float> cosRow(positionCos.data<float>(), static_cast<std::size_t>(cfg::headDim));
    const std::span<float> sinRow(positionSin.data<float>(), static_cast<std::size_t>(cfg::headDim));
    std::int64_t position = promptLength;
    for (std::int64_t remaining = budget - 1; remaining > 0;) {
        models.embeddingWeights->copyEmbedding(tokens.back(), hiddenRow);
        rope_.fill(position, cosRow, sinRow);
        ++position;
        step.set("attention_mask", createDecodeMask(position));
        const std::int64_t token = nextToken(models.decoderStateful.prediction(step, state), scratch);
        if (isEndToken(token)) break;
        tokens.push_back(token);
        --remaining;
    }
    const double decodeSeconds = secondsSince(start);
    logger().debug("Decode: " + formatted("%.3f", decodeSeconds) + "s for " + std::to_string(tokens.size()) +
                   " tokens (" + formatted("%.1f", decodeSeconds / static_cast<double>(tokens.size()) * 1000.0) +
                   "ms/tok)");
    return tokens;
}

std::string Qwen3AsrManager::decodeTokens(std::span<const std::int64_t> tokens,
                                          const std::unordered_map<std::int64_t, std::string>& vocabulary) {
    const auto marker = std::find(tokens.begin(), tokens.end(), cfg::asrTextTokenId);
    const auto kept =
        marker == tokens.end() ? tokens : tokens.subspan(static_cast<std::size_t>(marker - tokens.begin()) + 1);
    std::string joined;
    for (const std::int64_t token : kept)
        if (const auto piece = vocabulary.find(token); piece != vocabulary.end()) joined += piece->second;

    const auto& toByte = bpeUnicodeToByte();
    std::string bytes;
    const auto* text = reinterpret_cast<const std::uint8_t*>(joined.data());
    const auto length = static_cast<std::int32_t>(joined.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(text, at, length, c);
        if (c < 0) continue;
        if (const auto found = toByte.find(static_cast<char32_t>(c)); found != toByte.end())
            bytes.push_back(static_cast<char>(found->second));
    }
    if (platform::isValidUTF8(bytes)) return trimmedOfWhitespace(bytes);
    std::string ascii;
    for (const char c : joined)
        if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
    return trimmedOfWhitespace(ascii);
}

}  // namespace sonavex
