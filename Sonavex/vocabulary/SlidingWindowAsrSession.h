// Recognition of several audio sources at once with one loaded model set:
// at most one sliding-window recogniser per source, all started over the same
// transducer models, and beside them at most one streaming engine per source.
// The session only creates, looks up, forgets and tears them down.
//
// Creation for one source is serialised: a second caller for the same source
// waits for the first and receives the recogniser (or engine) it made.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Sonavex/asr/AsrModels.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSource.h"
#include "Sonavex/streaming/StreamingAsrEngine.h"
#include "Sonavex/streaming/StreamingModelVariant.h"
#include "Sonavex/vocabulary/SlidingWindowAsrConfig.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"

namespace sonavex {

class SlidingWindowAsrSession {
public:
    // Makes a new, not yet loaded engine for a variant with the default model configuration.
    using EngineFactory = std::function<std::unique_ptr<StreamingAsrEngine>(StreamingModelVariant)>;

    // Without a factory, engines come from the streaming engine factory.
    explicit SlidingWindowAsrSession(EngineFactory engineFactory = defaultEngineFactory());
    [[nodiscard]] static EngineFactory defaultEngineFactory();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (when missing) and loads the v3 model set unless it is loaded.
    void initialize();

    // The source's recogniser, made and started when there is none; an
    // existing one is returned whatever `config` says.
    std::shared_ptr<SlidingWindowAsrManager> createStream(
        AudioSource source, const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::defaultConfig());
    [[nodiscard]] std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the recogniser without finishing or cancelling it.
    void removeStream(AudioSource source);
    [[nodiscard]] std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine, made and loaded when there is none.
    std::shared_ptr<StreamingAsrEngine> createEngine(StreamingModelVariant variant, AudioSource source);
    [[nodiscard]] std::shared_ptr<StreamingAsrEngine> getEngine(AudioSource source) const;
    // Forgets the engine without resetting it.
    void removeEngine(AudioSource source);

    // Cancels every recogniser, resets every engine and empties the session.
    void cleanup();

private:
    static std::size_t slot(AudioSource source) { return source == AudioSource::microphone ? 0 : 1; }

    AppLogger logger_{"SlidingWindowSession"};
    const EngineFactory engineFactory_;

    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrEngine>> engines_;

    // Held for a whole creation, so concurrent callers take turns.
    std::mutex modelLoading_;
    std::array<std::mutex, 2> streamCreation_;
    std::array<std::mutex, 2> engineCreation_;
};

}  // namespace sonavex
