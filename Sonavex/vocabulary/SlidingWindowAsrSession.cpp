#include "Sonavex/vocabulary/SlidingWindowAsrSession.h"

#include <string>
#include <utility>

#include "Sonavex/streaming/StreamingAsrEngineFactory.h"
#include "Sonavex/vocabulary/SlidingWindowAsrError.h"

namespace sonavex {

SlidingWindowAsrSession::EngineFactory SlidingWindowAsrSession::defaultEngineFactory() {
    return [](StreamingModelVariant variant) { return StreamingAsrEngineFactory::create(variant); };
}

SlidingWindowAsrSession::SlidingWindowAsrSession(EngineFactory engineFactory)
    : engineFactory_(std::move(engineFactory)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::initialize() {
    std::lock_guard loading(modelLoading_);
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    {
        std::lock_guard lock(mutex_);
        loadedModels_.emplace(std::move(models));
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    const std::string name(toString(source));
    std::lock_guard creating(streamCreation_[slot(source)]);
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
            return found->second;
        }
        models = loadedModels_;
    }
    if (!models) {
        initialize();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
        if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    }
    logger_.info("Creating new stream for source: " + name);
    auto stream = std::make_shared<SlidingWindowAsrManager>(config);
    stream->start(*models, source);
    std::lock_guard lock(mutex_);
    streams_[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(toString(source)));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrEngine> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                          AudioSource source) {
    const std::string name(toString(source));
    std::lock_guard creating(engineCreation_[slot(source)]);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = engines_.find(source); found != engines_.end()) {
            logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
            return found->second;
        }
    }
    logger_.info("Creating " + displayName(variant) + " engine for source: " + name);
    std::shared_ptr<StreamingAsrEngine> engine = engineFactory_(variant);
    engine->loadModels();
    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrEngine> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(toString(source)));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrEngine>> engines;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        engines = engines_;
    }
    // Cancelling and resetting happen outside the lock: other calls may run meanwhile.
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + std::string(toString(source)));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset does not stop the clean-up.
        }
        logger_.info("Reset engine for source: " + std::string(toString(source)));
    }
    {
        std::lock_guard lock(mutex_);
        streams_.clear();
        engines_.clear();
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace sonavex
