// What the application state and the meeting manager need of the microphone
// recorder: start a recording and read its level stream, stop it and take the
// samples, hand every raw block to a live recogniser, warm the input up, and
// the microphone permission. AudioRecorderAdapter puts the real recorder
// behind it; tests hand in a fake. Every call may block for the audio server,
// so callers on the main thread make them on a worker thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace rilo {

class RecorderPort {
public:
    using BufferCallback = std::function<void(const platform::AudioPCMBuffer&)>;

    virtual ~RecorderPort() = default;
    // The recording's level stream; already finished when the input could not start.
    [[nodiscard]] virtual std::shared_ptr<LevelStream> startRecording() = 0;
    // The recorded 16 kHz mono float bytes, or nothing when nothing was recording.
    [[nodiscard]] virtual std::optional<RecordingBytes> stopRecording() = 0;
    [[nodiscard]] virtual bool isRecording() const = 0;
    // Replaces the callback that receives every raw block while recording, on
    // the recorder's own thread (nullptr clears it).
    virtual void setBufferCallback(BufferCallback callback) = 0;
    virtual void preWarm() = 0;
    [[nodiscard]] virtual bool hasMicrophonePermission() = 0;
    [[nodiscard]] virtual bool requestMicrophonePermission() = 0;
};

}  // namespace rilo
