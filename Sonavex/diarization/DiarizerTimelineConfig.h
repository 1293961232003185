// How a diarizer timeline turns per-frame speaker probabilities into speaker
// segments: the slot count, the frame duration, the hysteresis thresholds, the
// pads and minimum durations in whole frames, and an optional bound on the
// finalized probabilities kept. Durations can also be given in seconds; they
// are turned into whole frames at once, so a later change of the frame
// duration keeps the frame counts and only changes the seconds read back.
#pragma once

#include <cstdint>
#include <optional>

namespace sonavex {

// Seconds to whole frames: the quotient in Float32, rounded to nearest with
// ties away from zero. Throws std::invalid_argument when the frame duration is
// not positive and finite or the frame count is not finite or does not fit.
std::int64_t diarizerFramesFromSeconds(float seconds, float frameDurationSeconds);

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08F;
    float onsetThreshold = 0.5F;
    float offsetThreshold = 0.5F;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    std::optional<std::int64_t> maxStoredFrames;

    // Durations in frames, stored as given; an absent slot count is 1 and an
    // absent frame duration 0.08 s.
    DiarizerTimelineConfig(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                           float onsetThreshold, float offsetThreshold, std::int64_t onsetPadFrames,
                           std::int64_t offsetPadFrames, std::int64_t minFramesOn, std::int64_t minFramesOff,
                           std::optional<std::int64_t> maxStoredFrames = std::nullopt);

    // Durations in seconds, converted in the order onset pad, offset pad,
    // minimum on, minimum off with the effective frame duration. Throws
    // std::invalid_argument as diarizerFramesFromSeconds does.
    static DiarizerTimelineConfig inSeconds(std::optional<std::int64_t> numSpeakers,
                                            std::optional<float> frameDurationSeconds, float onsetThreshold,
                                            float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                            float minDurationOn, float minDurationOff,
                                            std::optional<std::int64_t> maxStoredFrames = std::nullopt);

    // Thresholds 0.5, every pad and minimum 0, no bound on stored frames.
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    // Four slots of 80 ms with the default thresholds; built once.
    static const DiarizerTimelineConfig& sortformerDefault();

    [[nodiscard]] float onsetPadSeconds() const;
    [[nodiscard]] float offsetPadSeconds() const;
    [[nodiscard]] float minDurationOn() const;
    [[nodiscard]] float minDurationOff() const;
    // Each setter throws std::invalid_argument, changing nothing, when the
    // value cannot be expressed in frames of the current duration.
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

}  // namespace sonavex
