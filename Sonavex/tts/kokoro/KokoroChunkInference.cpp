#include "Sonavex/tts/kokoro/KokoroChunkInference.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <random>

#include "Sonavex/shared/TaskLocal.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "Sonavex/tts/kokoro/KokoroVocabulary.h"
#include "platform/dsp/HalfFloat.h"

namespace sonavex::KokoroSynthesizer {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr std::int64_t guardSamples =
    static_cast<std::int64_t>(TtsConstants::shortVariantGuardFrameCount) * TtsConstants::kokoroFrameSamples;
constexpr std::int64_t guardThresholdSamples =
    static_cast<std::int64_t>(TtsConstants::shortVariantGuardThresholdSeconds * TtsConstants::audioSampleRate);

std::string variantLabel(Variant variant) {
    return variant == Variant::fifteenSecond ? "15s" : "5s";
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::string shortestFloat(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

SourceNoiseGenerator::SourceNoiseGenerator() {
    std::random_device device;
    for (std::uint32_t& word : state_) word = device();
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;
}

std::int64_t tokenLength(Variant variant) {
    const std::shared_ptr<KokoroModelCache> cache = Context::modelCache();
    if (!cache) {
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or "
            "withModelCache(_:operation:).");
    }
    return cache->tokenLength(variant);
}

TokenCapacities capacities(std::optional<Variant> preference) {
    if (preference) {
        const std::int64_t length = tokenLength(*preference);
        return {length, length};
    }
    auto fetch = [](Variant variant) {
        return std::async(std::launch::async, TaskLocalBindings::bind([variant] { return tokenLength(variant); }));
    };
    std::future<std::int64_t> shortLength = fetch(Variant::fiveSecond);
    std::future<std::int64_t> longLength = fetch(Variant::fifteenSecond);
    // Both end before either error is passed on.
    shortLength.wait();
    longLength.wait();
    return {shortLength.get(), longLength.get()};
}

std::int64_t tokenBudget(std::optional<Variant> preference) {
    const TokenCapacities found = capacities(preference);
    return !preference || *preference == Variant::fifteenSecond ? found.longCapacity : found.shortCapacity;
}

Variant selectVariant(std::int64_t tokenCount, std::optional<Variant> preference, const TokenCapacities& capacities) {
    if (!preference) {
        if (tokenCount > capacities.longCapacity) {
            throw TTSError::processingFailed(
                "Chunk token count " + std::to_string(tokenCount) + " exceeds supported capacities (short=" +
                std::to_string(capacities.shortCapacity) + ", long=" + std::to_string(capacities.longCapacity) + ")");
        }
        const std::int64_t threshold = std::min(capacities.shortCapacity, shortVariantTokenThreshold);
        if (tokenCount <= threshold) return Variant::fiveSecond;
        logger().notice("Promoting chunk to Kokoro 15s variant: token count " + std::to_string(tokenCount) +
                        " exceeds short threshold=" + std::to_string(threshold) +
                        " (short capacity=" + std::to_string(capacities.shortCapacity) +
                        ", long capacity=" + std::to_string(capacities.longCapacity) + ")");
        return Variant::fifteenSecond;
    }
    const std::int64_t cap = capacities.capacity(*preference);
    if (tokenCount <= cap) return *preference;
    throw TTSError::processingFailed("Chunk token count " + std::to_string(tokenCount) + " exceeds " +
                                     variantLabel(*preference) + " capacity " + std::to_string(cap));
}

std::vector<std::int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes, const Vocabulary& vocabulary) {
    std::vector<std::int32_t> ids;
    ids.reserve(phonemes.size() + 2);
    ids.push_back(0);
    for (const std::string& phoneme : phonemes) {
        const auto found = vocabulary.find(phoneme);
        if (found != vocabulary.end())
            ids.push_back(found->second);
        else
            logger().warning("Missing phoneme in vocab: '" + phoneme + "'");
    }
    ids.push_back(0);
    return ids;
}

std::vector<std::int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes) {
    const KokoroVocabulary::Map vocabulary = KokoroVocabulary::shared().getVocabulary();
    return phonemesToInputIds(phonemes, vocabulary);
}

std::vector<ChunkEntry> buildChunkEntries(const std::vector<TextChunk>& chunks, const Vocabulary& vocabulary,
                                          std::optional<Variant> preference, const TokenCapacities& capacities) {
    std::vector<ChunkEntry> entries;
    entries.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const TextChunk& chunk = chunks[i];
        std::vector<std::int32_t> ids = phonemesToInputIds(chunk.phonemes, vocabulary);
        const auto count = static_cast<std::int64_t>(ids.size());
        const Variant variant = selectVariant(count, preference, capacities);
        const std::int64_t target = capacities.capacity(variant);
        ChunkInfoTemplate info{static_cast<std::int64_t>(i),
                               chunk.text,
                               static_cast<std::int64_t>(chunk.words.size()),
                               chunk.words,
                               chunk.atoms,
                               chunk.pauseAfterMs,
                               std::min(target, count),
                               variant,
                               target};
        entries.push_back(ChunkEntry{chunk, std::move(ids), std::move(info)});
    }
    if (entries.size() == 1)
        logger().info("Text fits in single chunk");
    else
        logger().info("Text split into " + std::to_string(entries.size()) + " chunks");
    return entries;
}

void fillSourceNoise(std::uint16_t* destination, std::size_t count) {
    SourceNoiseGenerator generator;
    constexpr std::size_t block = 4096;
    float scratch[block];
    for (std::size_t done = 0; done < count; done += block) {
        const std::size_t n = std::min(block, count - done);
        for (std::size_t i = 0; i < n; ++i) scratch[i] = generator.nextUnit();
        platform::convertFloatToHalf(scratch, destination + done, n);
    }
}

std::int64_t keptSampleCount(std::int64_t audioCount, std::optional<float> predictedFrames, Variant variant) noexcept {
    std::int64_t length = audioCount;
    if (predictedFrames && std::isfinite(*predictedFrames)) {
        const double samples = std::round(static_cast<double>(*predictedFrames) * TtsConstants::kokoroFrameSamples);
        // A sum beyond the audio's own length keeps the whole audio, and is
        // never converted to an integer it cannot fit.
        if (samples > 0 && samples < static_cast<double>(length)) length = static_cast<std::int64_t>(samples);
    }
    if (variant == Variant::fiveSecond && length >= guardSamples + 1 && length < guardThresholdSamples)
        length -= guardSamples;
    return length;
}

std::vector<float> extractChunkAudio(const platform::MLFeatureProvider& output, Variant variant) {
    const MLMultiArray* audio = output.multiArrayValue("audio");
    if (!audio || audio->count() == 0) {
        std::string names;
        for (const std::string& name : output.featureNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
        throw TTSError::processingFailed("Failed to extract 'audio' output. Features: [" + names + "]");
    }
    std::optional<float> predictedFrames;
    if (const MLMultiArray* durations = output.multiArrayValue("pred_dur")) {
        float sum = 0.0f;
        for (std::int64_t i = 0; i < durations->count(); ++i) sum += static_cast<float>(durations->value(i));
        predictedFrames = sum;
    }
    const std::int64_t length = keptSampleCount(audio->count(), predictedFrames, variant);
    std::vector<float> samples(static_cast<std::size_t>(length));
    if (audio->dataType() == MLMultiArrayDataType::float32 && audio->isContiguous()) {
        std::memcpy(samples.data(), audio->data<float>(), samples.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < length; ++i)
            samples[static_cast<std::size_t>(i)] = static_cast<float>(audio->value(i));
    }
    if (!samples.empty()) {
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        if (*low != *high) {
            char range[128];
            std::snprintf(range, sizeof range, "Audio range: [%.4f, %.4f]", static_cast<double>(*low),
                          static_cast<double>(*high));
            logger().info(range);
        } else {
            logger().warning("Prediction produced constant signal (min=max=" + shortestFloat(*low) + ").");
        }
    }
    return samples;
}

void fillTokenInputs(const std::vector<std::int32_t>& inputIds, const MLMultiArray& ids, const MLMultiArray& mask) {
    const std::int64_t length = std::min(ids.count(), mask.count());
    const std::int64_t used = std::min(static_cast<std::int64_t>(inputIds.size()), length);
    std::int32_t* idValues = ids.data<std::int32_t>();
    std::int32_t* maskValues = mask.data<std::int32_t>();
    std::fill_n(idValues, ids.count(), 0);
    std::copy_n(inputIds.begin(), used, idValues);
    std::fill_n(maskValues, mask.count(), 0);
    std::fill_n(maskValues, used, 1);
}

std::pair<std::vector<float>, double> synthesizeChunk(const TextChunk& chunk, const std::vector<std::int32_t>& inputIds,
                                                      Variant variant, std::int64_t targetTokens,
                                                      const std::vector<float>& referenceVector) {
    if (inputIds.empty()) throw TTSError::processingFailed("No input IDs generated for chunk: " + joined(chunk.words));
    const platform::MLModel model = KokoroSynthesizer::model(variant);
    MultiArrayPool& pool = multiArrayPool();
    const auto T = targetTokens;
    const auto c = static_cast<std::int64_t>(inputIds.size());

    const MLMultiArray refS =
        pool.rent({1, static_cast<std::int64_t>(referenceVector.size())}, MLMultiArrayDataType::float32);
    std::copy(referenceVector.begin(), referenceVector.end(), refS.data<float>());

    if (c > T) {
        logger().warning("input_ids length (" + std::to_string(c) + ") exceeds targetTokens=" + std::to_string(T) +
                         " for chunk '" + chunk.text + "' — truncating");
    } else if (c < T) {
        logger().debug("input_ids length (" + std::to_string(c) + ") below targetTokens=" + std::to_string(T) +
                       " for chunk '" + chunk.text + "' — padding with zeros");
    }

    const MLMultiArray ids = pool.rent({1, T}, MLMultiArrayDataType::int32);
    const MLMultiArray mask = pool.rent({1, T}, MLMultiArrayDataType::int32);
    const MLMultiArray phases = pool.rent({1, noisePhases}, MLMultiArrayDataType::float32, true);
    std::optional<MLMultiArray> noise;
    if (model.modelDescription().inputDescriptionsByName.contains("source_noise")) {
        const std::int64_t frames = variant == Variant::fiveSecond ? shortNoiseFrames : longNoiseFrames;
        noise = pool.rent({1, frames, noisePhases}, MLMultiArrayDataType::float16);
        fillSourceNoise(noise->data<std::uint16_t>(), static_cast<std::size_t>(noise->count()));
    }

    auto giveBack = [&] {
        if (noise) pool.recycle(*noise);
        pool.recycle(phases, true);
        pool.recycle(mask);
        pool.recycle(ids);
        pool.recycle(refS);
    };

    fillTokenInputs(inputIds, ids, mask);
    std::fill_n(phases.data<float>(), noisePhases, 0.0f);

    try {
        platform::MLDictionaryFeatureProvider input{
            {"input_ids", ids}, {"attention_mask", mask}, {"ref_s", refS}, {"random_phases", phases}};
        if (noise) input.set("source_noise", *noise);
        const auto start = std::chrono::steady_clock::now();
        const platform::MLDictionaryFeatureProvider output = model.prediction(input);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<float> samples = extractChunkAudio(output, variant);
        giveBack();
        return {std::move(samples), seconds};
    } catch (...) {
        giveBack();
        throw;
    }
}

std::size_t speedRepeatCount(float factor) {
    const float f = std::max(factor, 0.1f);
    if (!(f < 1.0f) || std::fabs(f - 1.0f) < 0.01f) return 1;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(1.0 / f)));
}

std::vector<float> adjustSamples(const std::vector<float>& samples, float factor) {
    const float f = std::max(factor, 0.1f);
    if (std::fabs(f - 1.0f) < 0.01f) return samples;
    if (f < 1.0f) {
        const std::size_t repeat = speedRepeatCount(f);
        std::vector<float> result;
        result.reserve(samples.size() * repeat);
        for (const float sample : samples) result.insert(result.end(), repeat, sample);
        return result;
    }
    // A factor beyond the audio's length keeps its first sample alone; it
    // must not reach the integer conversion, which infinity or 1e30 overflow.
    if (samples.empty()) return samples;
    if (!(f < static_cast<float>(samples.size()))) return {samples.front()};
    const auto step = static_cast<std::size_t>(f);
    if (step < 2) return samples;
    std::vector<float> result;
    result.reserve(samples.size() / step + 1);
    for (std::size_t i = 0; i < samples.size(); i += step) result.push_back(samples[i]);
    return result;
}

}  // namespace sonavex::KokoroSynthesizer
