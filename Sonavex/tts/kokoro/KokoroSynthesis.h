// The Kokoro engine's whole road from a cleaned text to a 24 kHz mono 16-bit
// WAV: resources, chunking, one model call per chunk on a bounded worker
// pool, crossfaded joining, normalisation, optional de-essing and speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/tts/TtsPhoneticOverride.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"

namespace sonavex::KokoroSynthesizer {

struct ChunkInfo {
    std::int64_t index = 0;
    std::string text;
    std::int64_t wordCount = 0;
    std::vector<std::string> words;
    std::vector<std::string> atoms;
    std::int64_t pauseAfterMs = 0;
    std::int64_t tokenCount = 0;
    std::vector<float> samples;
    ModelNames::TTS::Variant variant = ModelNames::TTS::Variant::fiveSecond;
};

struct Diagnostics {
    std::map<ModelNames::TTS::Variant, std::int64_t> variantFootprints;
    std::int64_t lexiconEntryCount = 0;
    std::int64_t lexiconEstimatedBytes = 0;
    std::int64_t audioSampleBytes = 0;
    std::int64_t outputWavBytes = 0;

    [[nodiscard]] Diagnostics updating(std::int64_t newAudioSampleBytes, std::int64_t newOutputWavBytes) const {
        Diagnostics copy = *this;
        copy.audioSampleBytes = newAudioSampleBytes;
        copy.outputWavBytes = newOutputWavBytes;
        return copy;
    }
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;
    std::vector<ChunkInfo> chunks;
    std::optional<Diagnostics> diagnostics;
};

inline constexpr double outputSampleRate = 24000.0;
inline constexpr std::size_t crossfadeSamples = 192;

// Appends `next` to `joined`, crossfading up to 192 samples linearly.
void appendWithCrossfade(std::vector<float>& joined, std::span<const float> next);

// Divides the joined audio and every chunk by the joined audio's peak.
void normalizeToPeak(std::vector<float>& joined, std::vector<std::vector<float>>& chunkAudio);

// The -3 dB de-esser at 24 kHz, smoothing off, each buffer from a fresh state.
void deEssAll(std::vector<float>& joined, std::vector<std::vector<float>>& chunkAudio);

// The factor a requested speed stands for: at least 0.1, and exactly 1 within 0.01.
[[nodiscard]] float effectiveSpeed(float voiceSpeed) noexcept;

// Throws TTSError::processingFailed, naming the limit, when the longest audio
// the entries could make at this speed would not fit one WAV file.
void refuseAudioBeyondOneWav(const std::vector<ChunkEntry>& entries, float voiceSpeed);

// Joined audio (already normalised and de-essed) and its chunks to a result,
// taking the speed path when the factor is not 1.
[[nodiscard]] SynthesisResult finishResult(std::vector<float> joined, std::vector<ChunkInfo> chunks,
                                           Diagnostics diagnostics, float voiceSpeed);

// How many chunk jobs run at once: the cores divided among the model
// runtime's own threads, at least one.
[[nodiscard]] std::size_t chunkWorkerCount() noexcept;

// Runs job(i) for i in [0, count) on at most `workers` threads; once a job
// throws no further job starts, every running one is awaited and the first
// error is rethrown. Jobs see the caller's bindings.
void runBounded(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& job);

[[nodiscard]] SynthesisResult synthesizeDetailed(const std::string& text, const std::string& voice, float voiceSpeed,
                                                 std::optional<ModelNames::TTS::Variant> variantPreference,
                                                 const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss);

[[nodiscard]] std::vector<std::uint8_t> synthesize(const std::string& text, const std::string& voice, float voiceSpeed,
                                                   std::optional<ModelNames::TTS::Variant> variantPreference,
                                                   const std::vector<TtsPhoneticOverride>& phoneticOverrides,
                                                   bool deEss);

}  // namespace sonavex::KokoroSynthesizer
