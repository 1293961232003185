// Records what the computer plays, the "Them" side of a meeting: the monitor
// of the default output sink, taken at 48 kHz mono and reduced to the
// application's 16 kHz working rate. It keeps the samples until capture
// stops, yields one level per block, and hands every converted block to an
// optional callback (the "Them" live recogniser).
//
// Blocks arrive on the audio server's thread; the samples are guarded by a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"
#include "audio/SystemAudioError.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/audio/capture/PulseAudioInput.h"

namespace rilo {

class SystemAudioCapture {
public:
    using BufferCallback = std::function<void(const platform::AudioPCMBuffer&)>;

    static constexpr double captureSampleRate = 48000;
    static constexpr double targetSampleRate = recordingSampleRate;
    static constexpr std::uint32_t framesPerBlock = 1024;

    explicit SystemAudioCapture(std::string sourceName = platform::PulseAudioInput::systemAudio);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Starts capture and returns its level stream (already finished when a
    // capture is running). Throws SystemAudioError::permissionDenied when the
    // system audio cannot be opened, and the audio server's AudioCaptureError
    // unchanged when the stream fails to start.
    [[nodiscard]] std::shared_ptr<LevelStream> startCapture();
    // The samples captured since the start, or nothing when no capture was
    // started. After the audio server ended the stream on its own, the
    // samples captured until then are still returned. Clears onAudioBuffer.
    [[nodiscard]] std::optional<RecordingBytes> stopCapture();

    // Set by the owner before startCapture; called on the audio server's thread.
    void setOnAudioBuffer(BufferCallback callback);
    [[nodiscard]] bool hasOnAudioBuffer() const;

    [[nodiscard]] bool isCapturing() const { return isCapturing_.load(); }
    [[nodiscard]] double captureDuration() const;

    // One block of 32-bit floats as the server delivers it, at `sampleRate`.
    void processSampleBuffer(std::span<const std::uint8_t> bytes, double sampleRate);
    // The audio server ended the stream.
    void streamDidStop(const std::string& error);

    // System-audio permission on this system: the default sink's monitor opens.
    [[nodiscard]] static bool hasPermission();
    // There is nothing to ask for here; the monitor is open to every user session.
    static void requestPermission();

private:
    const std::string sourceName_;
    std::mutex operationMutex_;
    std::atomic<bool> isCapturing_{false};
    std::unique_ptr<platform::PulseAudioInput> stream_;

    mutable std::mutex lock_;  // guards the fields below
    RecordingBytes accumulatedData_;
    bool captureCapped_ = false;  // the capture reached maximumRecordingBytes
    std::shared_ptr<LevelStream> levelContinuation_;
    BufferCallback onAudioBuffer_;
};

}  // namespace rilo
