#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioWAV.h"
#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"

namespace sonavex::PocketTtsSynthesizer {

namespace {

using Clock = std::chrono::steady_clock;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

std::string seconds(Clock::time_point since) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - since).count());
    return text;
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::shared_ptr<PocketTtsModelStore> requireStore() {
    std::shared_ptr<PocketTtsModelStore> store = Context::modelStore();
    if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return store;
}

std::uint64_t systemSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

struct PreparedChunk {
    NormalizedText normalized;
    std::vector<int> ids;
};

// Every chunk read and tokenised before any model runs, so that a text whose
// longest audio (each chunk's frame limit, within the model context) could
// not fit one WAV file is refused at once instead of after all inference.
std::vector<PreparedChunk> prepareChunks(const std::vector<std::string>& chunks,
                                         const PocketTtsConstantsBundle& constants,
                                         const PocketTtsVoiceData& voiceData) {
    std::vector<PreparedChunk> prepared;
    prepared.reserve(chunks.size());
    std::uint64_t longestFrames = 0;
    for (const std::string& chunk : chunks) {
        PreparedChunk next{normalizeText(chunk), {}};
        next.ids = constants.tokenizer.encode(next.normalized.text);
        const long positionsLeft = static_cast<long>(PocketTtsConstants::kvCacheMaxLen) -
                                   static_cast<long>(voiceData.promptLength) - static_cast<long>(next.ids.size());
        longestFrames +=
            static_cast<std::uint64_t>(std::max(0L, std::min<long>(estimateMaxFrames(chunk), positionsLeft)));
        prepared.push_back(std::move(next));
    }
    const std::uint64_t longestSamples = longestFrames * PocketTtsConstants::samplesPerFrame;
    if (longestSamples > AudioWAV::maximumSamples) {
        const auto hours = [](std::uint64_t samples) {
            char text[64];
            std::snprintf(text, sizeof text, "%.1f",
                          static_cast<double>(samples) / PocketTtsConstants::audioSampleRate / 3600);
            return std::string(text);
        };
        throw PocketTTSError::processingFailed("Text too long: it could make up to " + hours(longestSamples) +
                                               " hours of audio, more than one WAV file holds (" +
                                               hours(AudioWAV::maximumSamples) + " hours at 24000 Hz)");
    }
    return prepared;
}

SynthesisResult generate(std::string_view text, PocketTtsModelStore& store, const PocketTtsConstantsBundle& constants,
                         const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                         bool deEss) {
    requireValidVoiceData(voiceData);
    const std::vector<std::string> chunks = chunkText(text, constants.tokenizer, PocketTtsConstants::maxTokensPerChunk);
    logger().info("Split into " + std::to_string(chunks.size()) + " chunk(s)");
    SeededRNG rng(seed ? *seed : systemSeed());

    const platform::MLModel condStep = store.condStep();
    const platform::MLModel flowlmStep = store.flowlmStep();
    const platform::MLModel flowDecoder = store.flowDecoder();
    const platform::MLModel mimiDecoder = store.mimiDecoder();
    const std::filesystem::path repository = store.repoDir();

    MimiState mimiState = loadMimiInitialState(repository);
    const platform::MLMultiArray bos = createBosEmbedding(constants.bosEmbedding);
    const Clock::time_point start = Clock::now();
    std::vector<std::vector<float>> frames;
    std::optional<int> lastEosStep;

    const std::vector<PreparedChunk> prepared = prepareChunks(chunks, constants, voiceData);
    const std::size_t chunkCount = chunks.size();
    for (std::size_t i = 0; i < chunkCount; ++i) {
        const std::string number = std::to_string(i + 1);
        const NormalizedText& normalized = prepared[i].normalized;
        logger().info("Chunk " + number + "/" + std::to_string(chunkCount) + ": '" + normalized.text + "'");
        const std::vector<int>& ids = prepared[i].ids;
        const std::vector<std::vector<float>> embeddings = embedTokens(ids, constants);
        const Clock::time_point chunkStart = Clock::now();

        // The backbone's cache holds 512 positions: the prompt and the text
        // must fit, and the frames stop where the cache ends.
        const long prefilled = static_cast<long>(voiceData.promptLength) + static_cast<long>(embeddings.size());
        if (prefilled > PocketTtsConstants::kvCacheMaxLen)
            throw PocketTTSError::processingFailed(
                "Text chunk too long for the model context: " + std::to_string(prefilled) + " positions (max " +
                std::to_string(PocketTtsConstants::kvCacheMaxLen) + ")");

        KVCacheState cache = prefillKVCache(voiceData, embeddings, condStep);
        logger().info("Chunk " + number + " prefill: " + seconds(chunkStart) + "s (" + std::to_string(ids.size()) +
                      " tokens)");

        const int frameLimit = estimateMaxFrames(chunks[i]);
        const int allowance = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        const int positionsLeft = PocketTtsConstants::kvCacheMaxLen - static_cast<int>(prefilled);
        int stepLimit = frameLimit;
        if (positionsLeft < frameLimit) {
            stepLimit = positionsLeft;
            logger().warning("Chunk " + number + " frame limit cut from " + std::to_string(frameLimit) + " to " +
                             std::to_string(positionsLeft) + " by the model context");
        }

        platform::MLMultiArray sequence = createNaNSequence();
        std::optional<int> eosStep;
        for (int step = 0; step < stepLimit; ++step) {
            const FlowLMStepResult backbone = runFlowLMStep(sequence, bos, cache, flowlmStep);
            if (backbone.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                logger().info("Chunk " + number + " EOS at step " + std::to_string(step));
            }
            if (eosStep && step >= *eosStep + allowance) break;
            std::vector<float> latent =
                flowDecode(backbone.transformerOut, PocketTtsConstants::numLsdSteps, temperature, flowDecoder, rng);
            frames.push_back(runMimiDecoder(latent, mimiState, mimiDecoder));
            sequence = createSequenceFromLatent(latent);
            if (step % 20 == 0) logger().info("Chunk " + number + " step " + std::to_string(step) + "...");
        }
        lastEosStep = eosStep;
    }
    logger().info("Generated " + std::to_string(frames.size()) + " frames in " + seconds(start) + "s");

    SynthesisResult result;
    result.samples.reserve(frames.size() * static_cast<std::size_t>(PocketTtsConstants::samplesPerFrame));
    for (const std::vector<float>& frame : frames)
        result.samples.insert(result.samples.end(), frame.begin(), frame.end());
    if (deEss)
        AudioPostProcessor::applyTtsPostProcessing(result.samples, PocketTtsConstants::audioSampleRate, -3.0F, false);
    result.audio = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate);
    logger().info("Audio duration: " +
                  twoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    result.frameCount = static_cast<int>(frames.size());
    result.eosStep = lastEosStep;
    return result;
}

}  // namespace

SynthesisResult synthesize(std::string_view text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss) {
    const std::shared_ptr<PocketTtsModelStore> store = requireStore();
    logger().info("PocketTTS synthesizing: '" + std::string(text) + "'");
    const PocketTtsConstantsBundle& constants = store->constants();
    const PocketTtsVoiceData voiceData = store->voiceData(voice);
    return generate(text, *store, constants, voiceData, temperature, seed, deEss);
}

SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss) {
    const std::shared_ptr<PocketTtsModelStore> store = requireStore();
    logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const PocketTtsConstantsBundle& constants = store->constants();
    return generate(text, *store, constants, voiceData, temperature, seed, deEss);
}

}  // namespace sonavex::PocketTtsSynthesizer
