// The window geometry and confirmation rule of the sliding-window recogniser:
// how long a window's central chunk and its contexts are, and when a decoded
// window may confirm the text before it. Plain value, copied freely.
#pragma once

#include <cstdint>

#include "Sonavex/asr/ASRConfig.h"

namespace sonavex {

struct SlidingWindowAsrConfig {
    static constexpr int sampleRate = 16000;

    double chunkSeconds = 15.0;
    double hypothesisChunkSeconds = 2.0;
    double leftContextSeconds = 10.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;

    SlidingWindowAsrConfig() = default;
    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation, double confirmationThreshold);
    // The same value as custom(chunkDuration, confirmationThreshold); the
    // argument order is deliberately reversed.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);

    [[nodiscard]] static const SlidingWindowAsrConfig& defaultConfig();
    [[nodiscard]] static const SlidingWindowAsrConfig& streaming();
    [[nodiscard]] static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // The batch recogniser's settings; independent of the six fields.
    [[nodiscard]] ASRConfig asrConfig() const;

    // Durations in samples at 16 kHz, truncated toward zero. Only meaningful
    // for a configuration that validate() accepts.
    [[nodiscard]] std::int64_t chunkSamples() const;
    [[nodiscard]] std::int64_t leftContextSamples() const;
    [[nodiscard]] std::int64_t rightContextSamples() const;

    // Throws SlidingWindowAsrError::invalidConfiguration when the recogniser
    // could not run with these values: a chunk under one sample (the window
    // would never advance), a negative or non-finite duration, or sample
    // counts that do not fit 64 bits.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace sonavex
