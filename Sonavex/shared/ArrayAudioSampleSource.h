// Samples already in memory, served through the sample-source interface.
#pragma once

#include <algorithm>
#include <vector>

#include "Sonavex/shared/AudioSampleSource.h"

namespace sonavex {

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    [[nodiscard]] const std::vector<float>& samples() const noexcept { return samples_; }
    [[nodiscard]] std::int64_t sampleCount() const noexcept override {
        return static_cast<std::int64_t>(samples_.size());
    }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override {
        const CopyRange range = copyRange(sampleCount(), destination.size(), offset, count);
        std::copy_n(samples_.begin() + range.start, range.length, destination.begin());
    }

private:
    std::vector<float> samples_;
};

}  // namespace sonavex
