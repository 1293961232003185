// The microphone recorder behind dictation, Ask mode, the "You" side of a
// meeting and the practice dictation. It records the default input source,
// converts every block to 16 kHz mono float samples and keeps them until the
// recording stops; meanwhile it yields one level per block and hands every
// raw block to an optional callback (the meeting's live recogniser).
//
// Public operations are serialised like an actor's; blocks are converted on
// the recorder's own worker thread, never on the audio server's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"
#include "audio/SerialExecutor.h"
#include "platform/audio/AudioFormatConverter.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/audio/capture/PulseAudioInput.h"

namespace rilo {

class AudioRecorder {
public:
    using BufferCallback = std::function<void(const platform::AudioPCMBuffer&)>;

    static constexpr std::uint32_t tapBufferSize = 1024;
    static constexpr double targetSampleRate = recordingSampleRate;

    // `sourceName` is the audio server's source; the default microphone unless
    // a caller chooses another.
    explicit AudioRecorder(std::string sourceName = platform::PulseAudioInput::defaultMicrophone);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Replaces the callback that receives every raw block (nullptr clears it);
    // it is read again for every block, on the recorder's worker thread.
    void setBufferCallback(BufferCallback callback);
    // Opens and closes the input once so that the first recording starts fast.
    void preWarm();
    // Starts recording and returns its level stream; the stream is already
    // finished when a recording was running or the input could not start.
    [[nodiscard]] std::shared_ptr<LevelStream> startRecording();
    // Handles one raw block: callback, conversion, accumulation, level.
    void processAudioBuffer(const platform::AudioPCMBuffer& buffer, platform::AudioFormatConverter* converter);
    // The recording, or nothing when no recording was running. Blocks still in
    // flight are processed first, so the end of the recording is kept.
    [[nodiscard]] std::optional<RecordingBytes> stopRecording();
    // Appends samples to the recording as they are.
    void appendBuffer(std::span<const float> samples);

    [[nodiscard]] double recordingDuration() const;
    [[nodiscard]] bool isRecording() const { return isRecording_.load(); }
    [[nodiscard]] bool isPreWarmed() const { return isPreWarmed_.load(); }

    // Microphone permission on this system: the default source can be opened.
    [[nodiscard]] static bool hasMicrophonePermission();
    // There is nothing to ask for here; answers as hasMicrophonePermission().
    [[nodiscard]] static bool requestMicrophonePermission();

private:
    void appendLocked(std::span<const float> samples);

    const std::string sourceName_;
    std::mutex operationMutex_;  // serialises the public operations
    std::atomic<bool> isRecording_{false};
    std::atomic<bool> isPreWarmed_{false};
    std::unique_ptr<platform::PulseAudioInput> audioEngine_;
    std::shared_ptr<platform::AudioFormatConverter> converter_;

    mutable std::mutex stateMutex_;  // guards what the worker thread touches
    RecordingBytes accumulatedData_;
    bool recordingCapped_ = false;  // the recording reached maximumRecordingBytes
    std::shared_ptr<LevelStream> levelContinuation_;
    BufferCallback onAudioBuffer_;

    SerialExecutor executor_;  // last: its jobs use the fields above
};

}  // namespace rilo
