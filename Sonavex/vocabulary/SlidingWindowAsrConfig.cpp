#include "Sonavex/vocabulary/SlidingWindowAsrConfig.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Sonavex/vocabulary/SlidingWindowAsrError.h"

namespace sonavex {

namespace {

constexpr double int64Limit = 9223372036854775808.0;  // 2^63

std::int64_t toSamples(double seconds) {
    return static_cast<std::int64_t>(seconds * SlidingWindowAsrConfig::sampleRate);
}

void requireDuration(const char* name, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0)
        throw SlidingWindowAsrError::invalidConfiguration(std::string(name) +
                                                          " must be a finite, non-negative duration");
    if (seconds * SlidingWindowAsrConfig::sampleRate >= int64Limit)
        throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " is too long to count in samples");
}

}  // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold)
    : chunkSeconds(chunkSeconds),
      hypothesisChunkSeconds(hypothesisChunkSeconds),
      leftContextSeconds(leftContextSeconds),
      rightContextSeconds(rightContextSeconds),
      minContextForConfirmation(minContextForConfirmation),
      confirmationThreshold(confirmationThreshold) {}

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(custom(chunkDuration, confirmationThreshold)) {}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    static const SlidingWindowAsrConfig value{15.0, 2.0, 10.0, 2.0, 10.0, 0.85};
    return value;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig value{11.0, 1.0, 2.0, 2.0, 10.0, 0.8};
    return value;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    const double half = chunkDuration * 0.5;
    // A half that is not a number gives 1.0, as the smaller-of rule would.
    const double hypothesis = std::isnan(half) ? 1.0 : std::min(half, 1.0);
    return {chunkDuration, hypothesis, 10.0, 2.0, 10.0, confirmationThreshold};
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config;
    config.sampleRate = sampleRate;
    config.encoderHiddenSize = 1024;
    config.streamingEnabled = true;
    config.streamingThreshold = 480000;
    config.tdtConfig.includeTokenDuration = true;
    config.tdtConfig.maxSymbolsPerStep = 10;
    config.tdtConfig.durationBins = {0, 1, 2, 3, 4};
    config.tdtConfig.blankId = 8192;
    config.tdtConfig.boundarySearchFrames = 20;
    config.tdtConfig.maxTokensPerChunk = 150;
    config.tdtConfig.consecutiveBlankLimit = 5;
    return config;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const {
    return toSamples(chunkSeconds);
}
std::int64_t SlidingWindowAsrConfig::leftContextSamples() const {
    return toSamples(leftContextSeconds);
}
std::int64_t SlidingWindowAsrConfig::rightContextSamples() const {
    return toSamples(rightContextSeconds);
}

void SlidingWindowAsrConfig::validate() const {
    requireDuration("chunkSeconds", chunkSeconds);
    requireDuration("leftContextSeconds", leftContextSeconds);
    requireDuration("rightContextSeconds", rightContextSeconds);
    if (!std::isfinite(minContextForConfirmation) || minContextForConfirmation < 0.0)
        throw SlidingWindowAsrError::invalidConfiguration(
            "minContextForConfirmation must be a finite, non-negative duration");
    if (chunkSamples() < 1) throw SlidingWindowAsrError::invalidConfiguration("chunk must span at least one sample");
    // Window ends and spans add the three counts; they must not wrap.
    std::int64_t span = 0;
    if (__builtin_add_overflow(chunkSamples(), leftContextSamples(), &span) ||
        __builtin_add_overflow(span, rightContextSamples(), &span) || __builtin_add_overflow(span, span, &span))
        throw SlidingWindowAsrError::invalidConfiguration("window is too long to count in samples");
}

}  // namespace sonavex
