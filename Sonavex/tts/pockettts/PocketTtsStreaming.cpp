#include "Sonavex/tts/pockettts/PocketTtsStreaming.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"

namespace sonavex::PocketTtsSynthesizer {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

std::uint64_t systemSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

}  // namespace

// Everything the producer needs, so that it never goes back to the store.
struct StreamingGenerator {
    const PocketTtsConstantsBundle& constants;  // stable for the store's life; the store is kept alive below
    std::shared_ptr<PocketTtsModelStore> storeLifetime;
    PocketTtsVoiceData voiceData;
    std::vector<std::string> chunks;
    platform::MLModel condModel;
    platform::MLModel stepModel;
    platform::MLModel flowModel;
    platform::MLModel mimiModel;
    MimiState mimiState;
    platform::MLMultiArray bosEmb;
    SeededRNG rng;
    int chunkCount = 0;
    float temperature = 0.0F;
};

struct FrameStream::State {
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<AudioFrame> frames;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> stopRequested{false};

    void yield(AudioFrame frame) {
        const std::lock_guard lock(mutex);
        if (finished) return;
        frames.push_back(std::move(frame));
        ready.notify_one();
    }

    void finish(std::exception_ptr failure) {
        const std::lock_guard lock(mutex);
        if (finished) return;
        finished = true;
        error = std::move(failure);
        ready.notify_all();
    }
};

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator);

namespace {

void generate(StreamingGenerator& g, FrameStream::State& stream) {
    const std::string count = std::to_string(g.chunkCount);
    for (int c = 0; c < g.chunkCount; ++c) {
        const std::string number = std::to_string(c + 1);
        const std::string& chunk = g.chunks[static_cast<std::size_t>(c)];
        const NormalizedText normalized = normalizeText(chunk);
        logger().info("Stream chunk " + number + "/" + count + ": '" + normalized.text + "'");
        const std::vector<int> ids = g.constants.tokenizer.encode(normalized.text);
        const std::vector<std::vector<float>> embeddings = embedTokens(ids, g.constants);

        // The backbone's cache holds 512 positions: the prompt and the text
        // must fit, and the frames stop where the cache ends.
        const long prefilled = static_cast<long>(g.voiceData.promptLength) + static_cast<long>(embeddings.size());
        if (prefilled > PocketTtsConstants::kvCacheMaxLen)
            throw PocketTTSError::processingFailed(
                "Text chunk too long for the model context: " + std::to_string(prefilled) + " positions (max " +
                std::to_string(PocketTtsConstants::kvCacheMaxLen) + ")");
        KVCacheState cache = prefillKVCache(g.voiceData, embeddings, g.condModel, &stream.stopRequested);
        if (stream.stopRequested.load()) return;

        const int maxFrames = estimateMaxFrames(chunk);
        const int allowance = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        const int positionsLeft = PocketTtsConstants::kvCacheMaxLen - static_cast<int>(prefilled);
        int stepLimit = maxFrames;
        if (positionsLeft < maxFrames) {
            stepLimit = positionsLeft;
            logger().warning("Stream chunk " + number + " frame limit cut from " + std::to_string(maxFrames) + " to " +
                             std::to_string(positionsLeft) + " by the model context");
        }
        platform::MLMultiArray sequence = createNaNSequence();
        std::optional<int> eosStep;
        for (int step = 0; step < stepLimit; ++step) {
            if (stream.stopRequested.load()) break;
            const FlowLMStepResult backbone = runFlowLMStep(sequence, g.bosEmb, cache, g.stepModel);
            if (backbone.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                logger().info("Stream chunk " + number + " EOS at step " + std::to_string(step));
            }
            if (eosStep && step >= *eosStep + allowance) break;
            std::vector<float> latent =
                flowDecode(backbone.transformerOut, PocketTtsConstants::numLsdSteps, g.temperature, g.flowModel, g.rng);
            stream.yield(AudioFrame{runMimiDecoder(latent, g.mimiState, g.mimiModel), step, c, g.chunkCount});
            sequence = createSequenceFromLatent(latent);
        }
        if (stream.stopRequested.load()) return;
    }
}

FrameStream setUp(std::string_view text, const std::shared_ptr<PocketTtsModelStore>& store,
                  const PocketTtsConstantsBundle& constants, PocketTtsVoiceData voiceData,
                  std::optional<std::uint64_t> seed, float temperature, bool logChunks) {
    requireValidVoiceData(voiceData);
    std::vector<std::string> chunks = chunkText(text, constants.tokenizer, PocketTtsConstants::maxTokensPerChunk);
    platform::MLModel condModel = store->condStep();
    platform::MLModel stepModel = store->flowlmStep();
    platform::MLModel flowModel = store->flowDecoder();
    platform::MLModel mimiModel = store->mimiDecoder();
    const std::filesystem::path repository = store->repoDir();
    MimiState mimiState = loadMimiInitialState(repository);
    platform::MLMultiArray bosEmb = createBosEmbedding(constants.bosEmbedding);
    const std::uint64_t seedValue = seed ? *seed : systemSeed();
    const int chunkCount = static_cast<int>(chunks.size());
    if (logChunks) logger().info("Streaming " + std::to_string(chunkCount) + " chunk(s)");
    return makeStream(std::unique_ptr<StreamingGenerator>(
        new StreamingGenerator{constants, store, std::move(voiceData), std::move(chunks), std::move(condModel),
                               std::move(stepModel), std::move(flowModel), std::move(mimiModel), std::move(mimiState),
                               std::move(bosEmb), SeededRNG(seedValue), chunkCount, temperature}));
}

std::shared_ptr<PocketTtsModelStore> requireStore() {
    std::shared_ptr<PocketTtsModelStore> store = Context::modelStore();
    if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return store;
}

}  // namespace

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
    auto state = std::make_shared<FrameStream::State>();
    // The producer shares the state and owns its generator (which keeps the
    // store alive), so a dropped stream need not wait for it; the store's
    // lease lets the manager wait for it instead. The generator goes before
    // the lease ends.
    PocketTtsModelStore::ProducerLease lease = generator->storeLifetime->producerStarted();
    std::thread([stream = state, g = std::move(generator), lease = std::move(lease)]() mutable {
        try {
            generate(*g, *stream);
            stream->finish(nullptr);
        } catch (...) {
            stream->finish(std::current_exception());
        }
        g.reset();
        stream.reset();
        PocketTtsModelStore::ProducerLease ending = std::move(lease);
    }).detach();
    return FrameStream(std::move(state));
}

FrameStream::FrameStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
FrameStream::FrameStream(FrameStream&&) noexcept = default;

FrameStream& FrameStream::operator=(FrameStream&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

FrameStream::~FrameStream() {
    stop();
}

std::optional<AudioFrame> FrameStream::next() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->frames.empty() || state_->finished; });
    if (!state_->frames.empty()) {
        AudioFrame frame = std::move(state_->frames.front());
        state_->frames.pop_front();
        return frame;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
}

void FrameStream::stop() {
    if (!state_) return;
    state_->stopRequested.store(true);
    state_->finish(nullptr);
}

std::size_t FrameStream::pendingFrames() const {
    if (!state_) return 0;
    const std::lock_guard lock(state_->mutex);
    return state_->frames.size();
}

FrameStream synthesizeStreaming(std::string_view text, const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed) {
    const std::shared_ptr<PocketTtsModelStore> store = requireStore();
    logger().info("PocketTTS streaming synthesis: '" + std::string(text) + "'");
    const PocketTtsConstantsBundle& constants = store->constants();
    PocketTtsVoiceData voiceData = store->voiceData(voice);
    return setUp(text, store, constants, std::move(voiceData), seed, temperature, true);
}

FrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                std::optional<std::uint64_t> seed) {
    const std::shared_ptr<PocketTtsModelStore> store = requireStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    const PocketTtsConstantsBundle& constants = store->constants();
    return setUp(text, store, constants, voiceData, seed, temperature, false);
}

}  // namespace sonavex::PocketTtsSynthesizer
