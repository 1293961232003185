// Speech-start and speech-end events on a live stream: one model run per
// chunk and a two-threshold hysteresis with a minimum silence before speech
// ends. The stream's state lives with the caller and is only returned anew,
// so a failing chunk leaves it as it was.
#include <algorithm>
#include <cmath>

#include "Sonavex/vad/VadManager.h"
#include "Sonavex/vad/VadSampleCount.h"

namespace sonavex {

namespace {

// std::round rounds halves away from zero.
double roundedSeconds(std::int64_t sampleIndex, int timeResolution) {
    const double scale = std::pow(10.0, timeResolution);
    return std::round(static_cast<double>(sampleIndex) / VadManager::sampleRate * scale) / scale;
}

}  // namespace

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    VadResult chunkResult = processChunk(chunk, state.modelState);
    const auto chunkSamples = static_cast<std::int64_t>(chunk.size());
    const std::int64_t processed = saturatingAdd(state.processedSamples, chunkSamples);
    const auto [entry, exit] = segmentationThresholds(config);
    const std::int64_t padding = samplesAt16kHz(config.speechPadding);
    const std::int64_t minSilence = samplesAt16kHz(config.minSilenceDuration);
    const float probability = chunkResult.probability;

    VadStreamResult result{{std::move(chunkResult.outputState), state.triggered, state.tempEndSample, processed},
                           std::nullopt,
                           probability};
    VadStreamState& next = result.state;
    std::optional<VadStreamEvent> event;
    if (probability >= entry) {
        if (!state.triggered) {
            event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                                   std::max<std::int64_t>(0, saturatingSubtract(state.processedSamples, padding)),
                                   std::nullopt};
            next.triggered = true;
        }
        next.tempEndSample.reset();
    } else if (probability < exit && state.triggered) {
        if (!next.tempEndSample) next.tempEndSample = processed;
        if (saturatingSubtract(processed, *next.tempEndSample) >= minSilence) {
            event =
                VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                               std::max<std::int64_t>(
                                   0, saturatingSubtract(saturatingAdd(*next.tempEndSample, padding), chunkSamples)),
                               std::nullopt};
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    if (event && returnSeconds) event->time = roundedSeconds(event->sampleIndex, timeResolution);
    result.event = event;
    return result;
}

}  // namespace sonavex
