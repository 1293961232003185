// The "Them" side of a meeting as the meeting manager drives it: start and
// stop the capture of what the computer plays and receive its 16 kHz blocks.
// SystemAudioCaptureSource puts the real capture behind it; tests hand in a
// fake. Start and stop may block for the audio server, so the manager calls
// them from a worker thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"
#include "audio/SystemAudioCapture.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace rilo {

class SystemAudioSource {
public:
    using BufferCallback = std::function<void(const platform::AudioPCMBuffer&)>;

    virtual ~SystemAudioSource() = default;
    // Receives every captured block on the capture's thread; nullptr clears it.
    virtual void setOnAudioBuffer(BufferCallback callback) = 0;
    // The level stream; throws when the capture cannot start.
    [[nodiscard]] virtual std::shared_ptr<LevelStream> startCapture() = 0;
    // The captured 16 kHz mono float bytes, or nothing when no capture ran.
    [[nodiscard]] virtual std::optional<RecordingBytes> stopCapture() = 0;
};

class SystemAudioCaptureSource final : public SystemAudioSource {
public:
    explicit SystemAudioCaptureSource(std::unique_ptr<SystemAudioCapture> capture) : capture_(std::move(capture)) {}

    void setOnAudioBuffer(BufferCallback callback) override { capture_->setOnAudioBuffer(std::move(callback)); }
    std::shared_ptr<LevelStream> startCapture() override { return capture_->startCapture(); }
    std::optional<RecordingBytes> stopCapture() override { return capture_->stopCapture(); }

private:
    std::unique_ptr<SystemAudioCapture> capture_;
};

}  // namespace rilo
