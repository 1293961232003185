// One side's live recogniser during a meeting recording, as the meeting
// manager drives it: the cloud streaming recogniser, the on-device streaming
// recogniser or the platform live recogniser, each behind the same few calls
// so that both sides are wired the same way whichever kind was chosen.
//
// Texts reach onPartialTranscript on the main thread, each the whole finished
// text so far: it grows at its end by whole words and is never revised, so
// that the timeline never takes a guess that a later result would change.
// append() is called on the audio threads and must not block.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioPCMBuffer.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class MeetingLiveRecognizer {
public:
    using TextCallback = std::function<void(const std::string&)>;

    virtual ~MeetingLiveRecognizer() = default;

    // Loads what the recogniser needs before its first start; may block for a
    // long time (a model download) and throws what the loading throws. Only
    // the on-device recogniser has anything to load.
    virtual void setup() {}
    // Set before start().
    virtual void setOnPartialTranscript(TextCallback callback) = 0;
    virtual void setOnError(TextCallback callback) = 0;
    virtual void start() = 0;
    // One buffer of any rate, mono float; called on an audio thread.
    virtual void append(const platform::AudioPCMBuffer& buffer) = 0;
    // Ends recognition and returns the final text, the open phrase finished.
    // The on-device and platform recognisers first decode what they still
    // hold, and the cloud one waits a few seconds at most for the service's
    // last results, so their stops may block.
    virtual std::string stop() = 0;

    // How the manager makes each kind; DesktopServices and tests choose.
    struct Factory {
        std::function<std::shared_ptr<MeetingLiveRecognizer>(const std::string& apiKey, int sampleRate,
                                                             const std::string& language)>
            makeCloud;
        std::function<std::shared_ptr<MeetingLiveRecognizer>()> makeOnDevice;
        std::function<std::shared_ptr<MeetingLiveRecognizer>(const std::string& locale)> makePlatform;
    };

    // The real recognisers; the platform and cloud ones deliver on `mainScheduler`.
    [[nodiscard]] static Factory realRecognizers(platform::Scheduler& mainScheduler);
};

}  // namespace rilo
