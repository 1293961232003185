// Streams with the whole-recording decoder-language-model recogniser the
// simple way: buffer 16 kHz mono samples and, whenever enough new audio has
// arrived, transcribe the whole buffer again (its newest maxAudioSeconds) and
// let the result replace the running transcript. finish() transcribes what is
// still new, hands back the final text and empties the state.
//
// Calls are blocking and thread-safe. The state lock is not held while the
// recogniser works, so another call may append audio meanwhile; results are
// stored in the order their transcriptions end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/streaming/Qwen3AsrManager.h"
#include "Sonavex/streaming/Qwen3StreamingConfig.h"

namespace sonavex {

class Qwen3StreamingManager {
public:
    // `asrManager` must have its models loaded. A configuration with a value
    // that is not finite, is negative, or whose sample count does not fit a
    // 64-bit integer throws std::invalid_argument, as does one whose
    // maxAudioSeconds plus chunkSeconds of audio would give finish() a prompt
    // that leaves the recogniser's 512-token cache no room to generate.
    Qwen3StreamingManager(std::shared_ptr<Qwen3AsrManager> asrManager,
                          Qwen3StreamingConfig config = Qwen3StreamingConfig::defaultConfig());

    // Replaces the settings (checked as in the constructor); buffer,
    // transcript and counter stay.
    void configure(const Qwen3StreamingConfig& config);
    // Empties buffer and transcript; the settings stay.
    void reset();
    // Appends the samples; transcribes when at least minAudioSeconds are
    // buffered and at least chunkSeconds arrived since the last
    // transcription, after cutting the buffer to its newest maxAudioSeconds.
    // A failure of the recogniser is passed on and keeps the audio.
    std::optional<Qwen3StreamingResult> addAudio(std::span<const float> samples);
    // Transcribes once more when something new arrived and the buffer holds
    // at least minAudioSeconds (without the cut), returns the final text and
    // resets. A failure is passed on and changes nothing.
    Qwen3StreamingResult finish();

    [[nodiscard]] std::string currentTranscript() const;
    [[nodiscard]] double currentAudioDuration() const;
    [[nodiscard]] Qwen3StreamingConfig config() const;

private:
    [[nodiscard]] std::string transcribe(std::vector<float> audio, const Qwen3StreamingConfig& config) const;

    const std::shared_ptr<Qwen3AsrManager> asrManager_;
    mutable std::mutex state_;
    Qwen3StreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::string lastTranscript_;
    std::int64_t samplesSinceLastTranscribe_ = 0;
};

}  // namespace sonavex
