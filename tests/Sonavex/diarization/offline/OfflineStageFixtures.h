// Helpers of the offline model-stage tests: the segmentation models of
// unusual shapes (tests/fixtures/models/offline_segmentation.py), a small
// window geometry that keeps those models cheap, and a sample source that
// records its reads and can fail or report them.
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/shared/AudioSampleSource.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace offlinetest {

inline platform::MLModel segmentationVariant(const std::string& variant) {
    return platform::MLModel::load(wrenly_test::fixtureModelFolder("offline-segmentation") / variant /
                                   "Segmentation.mlmodelc");
}

// Windows of one second at 20 Hz: 20 samples, a length that is not a whole
// number of 16-element tiles.
inline sonavex::OfflineDiarizerConfig smallWindows(double stepRatio = 0.2) {
    sonavex::OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 20;
    config.segmentation.stepRatio = stepRatio;
    return config;
}

struct SourceReadFailure : std::runtime_error {
    SourceReadFailure() : std::runtime_error("disk went away") {}
};

class RecordingSource final : public sonavex::AudioSampleSource {
public:
    explicit RecordingSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    // Called after each read with its offset, outside the lock.
    std::function<void(std::int64_t offset)> onRead;
    bool failsReads = false;

    [[nodiscard]] std::int64_t sampleCount() const noexcept override {
        return static_cast<std::int64_t>(samples_.size());
    }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        if (failsReads) throw SourceReadFailure();
        const CopyRange range = copyRange(sampleCount(), destination.size(), offset, count);
        std::copy_n(samples_.begin() + range.start, range.length, destination.begin());
        {
            std::scoped_lock lock(mutex_);
            reads_.emplace_back(offset, count);
        }
        if (onRead) onRead(offset);
    }
    [[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> reads() const {
        std::scoped_lock lock(mutex_);
        return reads_;
    }

private:
    std::vector<float> samples_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::int64_t, std::int64_t>> reads_;
};

}  // namespace offlinetest
