// The fixed geometry of the batch recogniser's model set: the sample rate of
// all model input, the 15 s model window and the encoder frame of 1280
// samples (0.08 s) that every token time is counted in.
#pragma once

#include <cmath>
#include <cstdint>

namespace sonavex::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = melHopSize * encoderSubsampling;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr double highWERThreshold = 0.15;

// Encoder frames that cover `sampleCount` samples (a partial frame counts).
[[nodiscard]] inline int calculateEncoderFrames(std::int64_t sampleCount) {
    return static_cast<int>(std::ceil(static_cast<double>(sampleCount) / samplesPerEncoderFrame));
}

}  // namespace sonavex::ASRConstants
