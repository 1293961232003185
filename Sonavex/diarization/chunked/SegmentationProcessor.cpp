// Segmentation of one chunk and the powerset conversion.
#include "Sonavex/diarization/chunked/SegmentationProcessor.h"

#include <algorithm>
#include <array>

#include "Sonavex/shared/ANEMemoryUtils.h"
#include "Sonavex/shared/DiarizerError.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/ml/MLError.h"

namespace sonavex {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::size_t kPowersetClassCount = 7;

// Local speakers of each powerset class; -1 pads classes with one speaker.
constexpr std::array<std::array<int, 2>, kPowersetClassCount> kClassSpeakers = {
    {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}}};

// Index of the highest score, the lowest index among equals; -1 for no scores.
int winningClass(const std::vector<float>& scores) {
    if (scores.empty()) return -1;
    return static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

// Batch 0 of a [batch, frames, classes] output, read through its strides.
SegmentationProcessor::FrameValues firstBatchScores(const MLMultiArray& output) {
    const std::vector<std::int64_t>& shape = output.shape();
    if (shape.size() != 3)
        throw DiarizerError::processingFailed("Segments output has shape " + platform::bracketedShape(shape) +
                                              "; expected [batch, frames, classes]");
    const std::int64_t frames = shape[0] > 0 ? shape[1] : 0;
    const std::int64_t classes = shape[2];
    SegmentationProcessor::FrameValues scores(1);
    scores[0].assign(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
    const std::vector<std::int64_t>& strides = output.strides();
    const bool singlePrecision = output.dataType() == MLMultiArrayDataType::float32;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        std::vector<float>& row = scores[0][static_cast<std::size_t>(frame)];
        if (singlePrecision) {
            const float* start = output.data<float>() + frame * strides[1];
            if (strides[2] == 1) {
                std::copy_n(start, classes, row.begin());
            } else {
                for (std::int64_t c = 0; c < classes; ++c) row[static_cast<std::size_t>(c)] = start[c * strides[2]];
            }
        } else {
            for (std::int64_t c = 0; c < classes; ++c)
                row[static_cast<std::size_t>(c)] = static_cast<float>(output.value({0, frame, c}));
        }
    }
    return scores;
}

}  // namespace

SegmentationProcessor::Segmentation SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                       const platform::MLModel& segmentationModel,
                                                                       std::int64_t chunkSize) const {
    // A fresh array per call: chunks of concurrent calls must not share it.
    const MLMultiArray audio = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    const auto copied =
        std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)));
    memoryOptimizer_.optimizedCopy(audioChunk.first(copied), audio, 0, true);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", platform::MLFeatureValue(audio)}});
    prefetchToNeuralEngine(audio);
    platform::MLDictionaryFeatureProvider outputs = segmentationModel.prediction(input);

    const MLMultiArray* segments = outputs.multiArrayValue("segments");
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    FrameValues activities = powersetConversion(firstBatchScores(*segments));
    return {std::move(activities), std::move(outputs)};
}

SegmentationProcessor::FrameValues SegmentationProcessor::powersetConversion(const FrameValues& scores) const {
    const auto batches = static_cast<std::int64_t>(scores.size());
    const auto frames = static_cast<std::int64_t>(scores.empty() ? 0 : scores[0].size());
    MLMultiArray scratch;
    try {
        scratch = memoryOptimizer_.createAlignedArray({batches, frames, static_cast<std::int64_t>(localSpeakerCount)},
                                                      MLMultiArrayDataType::float32);
    } catch (const DiarizerError&) {
        return plainPowersetConversion(scores);
    } catch (const platform::MLError&) {
        return plainPowersetConversion(scores);
    }
    // Batches of another frame count than the first do not fit the scratch array.
    if (std::any_of(scores.begin(), scores.end(),
                    [&](const auto& batch) { return static_cast<std::int64_t>(batch.size()) != frames; }))
        return plainPowersetConversion(scores);

    // Padded strides: [batch, frame, speaker] sits at the strides' offsets.
    const std::vector<std::int64_t>& strides = scratch.strides();
    float* values = scratch.data<float>();
    for (std::int64_t batch = 0; batch < batches; ++batch) {
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const int winner = winningClass(scores[static_cast<std::size_t>(batch)][static_cast<std::size_t>(frame)]);
            if (winner < 0 || winner >= static_cast<int>(kPowersetClassCount)) continue;
            for (const int speaker : kClassSpeakers[static_cast<std::size_t>(winner)])
                if (speaker >= 0) values[batch * strides[0] + frame * strides[1] + speaker * strides[2]] = 1.0f;
        }
    }

    FrameValues activities(static_cast<std::size_t>(batches));
    for (std::int64_t batch = 0; batch < batches; ++batch) {
        auto& batchActivities = activities[static_cast<std::size_t>(batch)];
        batchActivities.reserve(static_cast<std::size_t>(frames));
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const float* row = values + batch * strides[0] + frame * strides[1];
            batchActivities.emplace_back(row, row + localSpeakerCount);
        }
    }
    return activities;
}

SegmentationProcessor::FrameValues SegmentationProcessor::plainPowersetConversion(const FrameValues& scores) {
    FrameValues activities;
    activities.reserve(scores.size());
    for (const auto& batch : scores) {
        auto& batchActivities = activities.emplace_back();
        batchActivities.reserve(batch.size());
        for (const auto& frameScores : batch) {
            std::vector<float> speakers(localSpeakerCount, 0.0f);
            const int winner = winningClass(frameScores);
            if (winner >= 0 && winner < static_cast<int>(kPowersetClassCount))
                for (const int speaker : kClassSpeakers[static_cast<std::size_t>(winner)])
                    if (speaker >= 0) speakers[static_cast<std::size_t>(speaker)] = 1.0f;
            batchActivities.push_back(std::move(speakers));
        }
    }
    return activities;
}

}  // namespace sonavex
