// What the application state needs of the microphone recorder: start a
// recording and read its level stream, stop it and take the samples, warm the
// input up, and the microphone permission. AudioRecorderAdapter puts the real
// recorder behind it; tests hand in a fake. Every call may block for the
// audio server, so the application state makes them on a worker thread.
#pragma once

#include <memory>
#include <optional>

#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"

namespace rilo {

class RecorderPort {
public:
    virtual ~RecorderPort() = default;
    // The recording's level stream; already finished when the input could not start.
    [[nodiscard]] virtual std::shared_ptr<LevelStream> startRecording() = 0;
    // The recorded 16 kHz mono float bytes, or nothing when nothing was recording.
    [[nodiscard]] virtual std::optional<RecordingBytes> stopRecording() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;
    virtual void preWarm() = 0;
    [[nodiscard]] virtual bool hasMicrophonePermission() = 0;
    [[nodiscard]] virtual bool requestMicrophonePermission() = 0;
};

}  // namespace rilo
