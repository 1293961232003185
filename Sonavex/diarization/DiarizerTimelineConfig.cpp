#include "Sonavex/diarization/DiarizerTimelineConfig.h"

#include <cmath>
#include <stdexcept>

namespace sonavex {

namespace {

constexpr float defaultFrameDurationSeconds = 0.08F;
// 2^63 is exact in Float32; every float strictly inside ±2^63 fits int64.
constexpr float int64Limit = 9223372036854775808.0F;

float secondsOf(std::int64_t frames, float frameDurationSeconds) {
    return frameDurationSeconds * static_cast<float>(frames);
}

}  // namespace

std::int64_t diarizerFramesFromSeconds(float seconds, float frameDurationSeconds) {
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        throw std::invalid_argument("The frame duration must be positive and finite.");
    }
    const float frames = std::round(seconds / frameDurationSeconds);
    if (!std::isfinite(frames) || frames >= int64Limit || frames < -int64Limit) {
        throw std::invalid_argument("The duration does not give a whole number of frames that fits.");
    }
    return static_cast<std::int64_t>(frames);
}

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, std::int64_t onsetPadFrames,
                                               std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                               std::int64_t minFramesOff, std::optional<std::int64_t> maxStoredFrames)
    : numSpeakers(numSpeakers.value_or(1)),
      frameDurationSeconds(frameDurationSeconds.value_or(defaultFrameDurationSeconds)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames) {}

DiarizerTimelineConfig DiarizerTimelineConfig::inSeconds(std::optional<std::int64_t> numSpeakers,
                                                         std::optional<float> frameDurationSeconds,
                                                         float onsetThreshold, float offsetThreshold,
                                                         float onsetPadSeconds, float offsetPadSeconds,
                                                         float minDurationOn, float minDurationOff,
                                                         std::optional<std::int64_t> maxStoredFrames) {
    const float duration = frameDurationSeconds.value_or(defaultFrameDurationSeconds);
    const auto onsetPad = diarizerFramesFromSeconds(onsetPadSeconds, duration);
    const auto offsetPad = diarizerFramesFromSeconds(offsetPadSeconds, duration);
    const auto minOn = diarizerFramesFromSeconds(minDurationOn, duration);
    const auto minOff = diarizerFramesFromSeconds(minDurationOff, duration);
    return {numSpeakers, duration, onsetThreshold, offsetThreshold, onsetPad,
            offsetPad,   minOn,    minOff,         maxStoredFrames};
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return {numSpeakers, frameDurationSeconds, 0.5F, 0.5F, 0, 0, 0, 0, std::nullopt};
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    static const DiarizerTimelineConfig config = defaultConfig(4, defaultFrameDurationSeconds);
    return config;
}

float DiarizerTimelineConfig::onsetPadSeconds() const {
    return secondsOf(onsetPadFrames, frameDurationSeconds);
}
float DiarizerTimelineConfig::offsetPadSeconds() const {
    return secondsOf(offsetPadFrames, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOn() const {
    return secondsOf(minFramesOn, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOff() const {
    return secondsOf(minFramesOff, frameDurationSeconds);
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizerFramesFromSeconds(seconds, frameDurationSeconds);
}

}  // namespace sonavex
