// What a recognition task is asked to recognise: a finished audio file, or
// live audio that the caller keeps appending until it ends the audio.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/audio/AudioFormatConverter.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace platform {

// Appends float samples as the recogniser's 16-bit samples (clamped, rounded).
void appendPcm16(std::span<const float> samples, std::vector<std::int16_t>& out);

struct SpeechURLRecognitionRequest {
    std::filesystem::path url;
    // With partial results the recogniser measures the channel over the first
    // utterance, as for live audio, so that the first words come soon; the
    // final text may then differ from the same file's without them.
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;  // everything runs on the device here
};

// Live audio for one task. Buffers of any rate and channel count may be
// appended from any thread; they are reduced to the recogniser's 16 kHz mono
// 16-bit form as they arrive, each exactly once.
class SpeechAudioBufferRecognitionRequest {
public:
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;
    bool addsPunctuation = false;  // the recogniser writes no punctuation; kept for callers

    void append(const AudioPCMBuffer& buffer);
    // No more audio will come; the task finishes with what it has.
    void endAudio();

    // The task's side: waits until audio is there, the audio has ended or a
    // stop is requested; moves the pending samples into `samples` and returns
    // false once the audio has ended and nothing is left.
    bool takeAudio(std::vector<std::int16_t>& samples, const std::stop_token& stop);
    // Returns samples a task took but did not recognise (it ended at its time
    // limit) to the head of the queue, so the next task on this request hears
    // them first.
    void putBack(std::span<const std::int16_t> samples);
    // Samples appended or handed back that no task has taken yet.
    [[nodiscard]] std::size_t pendingSamples();
    // What a task learned of the channel by its end (the recogniser's own
    // normalisation), for the next task on this request to start from, so
    // that it need not learn it again from its first words; empty until a
    // task has heard speech.
    void keepNormalisation(std::vector<float> normalisation);
    [[nodiscard]] std::vector<float> normalisation();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::int16_t> pending_;
    std::unique_ptr<AudioFormatConverter> converter_;
    std::vector<float> converted_;
    std::vector<float> normalisation_;
    bool ended_ = false;
};

}  // namespace platform
