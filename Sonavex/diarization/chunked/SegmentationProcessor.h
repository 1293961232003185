// Runs the speaker segmentation model on one chunk of 16 kHz mono audio and
// turns its per-frame scores of seven powerset classes into the activity
// (1.0 or 0.0) of three local speakers per frame. Local speakers exist only
// within the chunk; the diarizer matches them to lasting identities. Keeps no
// state between calls, so one processor serves every chunk and every thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class SegmentationProcessor {
public:
    // Indexed [batch][frame][class] for scores, [batch][frame][speaker] for activities.
    using FrameValues = std::vector<std::vector<std::vector<float>>>;

    // The model's input length: ten seconds at 16 kHz.
    static constexpr std::int64_t modelInputLength = 160000;
    static constexpr std::size_t localSpeakerCount = 3;

    struct Segmentation {
        // One batch entry, as many frames as the model gave, three speakers each.
        FrameValues segments;
        // The model's outputs as they came.
        platform::MLDictionaryFeatureProvider featureProvider;
    };

    SegmentationProcessor() = default;
    SegmentationProcessor(const SegmentationProcessor&) = delete;
    SegmentationProcessor& operator=(const SegmentationProcessor&) = delete;

    // The first chunkSize samples of the chunk, zero-padded to chunkSize,
    // through the model's "audio" input; batch 0 of its "segments" output
    // converted to speaker activities. Throws DiarizerError (allocation, or
    // processingFailed when "segments" is missing or not [batch, frames,
    // classes]) and the runtime's errors unchanged.
    [[nodiscard]] Segmentation getSegments(std::span<const float> audioChunk,
                                           const platform::MLModel& segmentationModel,
                                           std::int64_t chunkSize = modelInputLength) const;

    // The powerset rule: the highest score wins, ties to the lower class;
    // classes 1..6 mark speakers {0}, {1}, {2}, {0,1}, {0,2}, {1,2}; class 0,
    // a class past the seventh and a frame without scores mark nobody. Runs
    // on an aligned scratch array, or on plain lists when that cannot be had.
    [[nodiscard]] FrameValues powersetConversion(const FrameValues& scores) const;
    // The same rule on plain lists only.
    [[nodiscard]] static FrameValues plainPowersetConversion(const FrameValues& scores);

private:
    AppLogger logger_{"Segmentation"};
    mutable ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace sonavex
