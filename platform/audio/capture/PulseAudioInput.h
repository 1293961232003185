// A recording stream from one PulseAudio source: the microphone (the default
// source) or the system audio (the default sink's monitor). It stands in for
// the platform's audio engine input and its tap: blocks of mono float samples
// arrive on the audio server's thread through a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace platform {

class PulseAudioInput {
public:
    // Called on the audio server's thread while its lock is held: keep it
    // short and never call back into this object from it.
    using BufferHandler = std::function<void(AudioPCMBuffer)>;
    // Called once, on the audio server's thread, when the server ends a
    // running stream (source removed, server gone) rather than stop().
    using EndHandler = std::function<void(const std::string& reason)>;

    static constexpr const char* defaultMicrophone = "@DEFAULT_SOURCE@";
    static constexpr const char* systemAudio = "@DEFAULT_MONITOR@";

    // Connects to the audio server and reads the source's own format. Never
    // throws: when the server or the source cannot be reached, sourceFormat()
    // is empty and connectionError() says why.
    explicit PulseAudioInput(std::string sourceName, std::string streamName = "Wrenly");
    ~PulseAudioInput();
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    [[nodiscard]] std::optional<AudioFormat> sourceFormat() const;
    [[nodiscard]] std::string connectionError() const;

    // Starts recording one channel at `sampleRate` (the server converts from
    // the source's format) in blocks of `framesPerBuffer` frames. Returns once
    // the server has started the stream; throws AudioCaptureError otherwise.
    // Blocks are mono buffers at `sampleRate`.
    // With `followMoves` false the server ends the stream (onEnded) when the
    // source goes away, instead of moving it to another source.
    void start(double sampleRate, std::uint32_t framesPerBuffer, BufferHandler onBuffer, EndHandler onEnded = {},
               bool followMoves = true);
    // Ends the stream. A last, shorter block of the samples already received is
    // delivered from the calling thread before this returns; no handler runs
    // afterwards. Harmless when not running.
    void stop();
    [[nodiscard]] bool isRunning() const;

    // True when `sourceName` exists and its format can be read: how this
    // system answers "may the application record this source".
    [[nodiscard]] static bool canOpen(const std::string& sourceName);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
