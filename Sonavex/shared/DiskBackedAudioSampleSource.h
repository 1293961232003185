// A recording converted to raw 32-bit float samples in a temporary file and
// mapped into memory, so that an hour of audio is paged in as it is read
// rather than held. Copies share one mapping; the owner calls cleanup() once
// it is done, whether its work succeeded or not.
#pragma once

#include <filesystem>
#include <memory>

#include "Sonavex/shared/AudioSampleSource.h"

namespace sonavex {

class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    static constexpr std::int64_t floatStride = 4;

    // Maps the whole file read-only; throws std::system_error when it cannot.
    [[nodiscard]] static DiskBackedAudioSampleSource mapFile(const std::filesystem::path& fileURL);

    [[nodiscard]] const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    [[nodiscard]] std::int64_t sampleCount() const noexcept override { return sampleCount_; }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override;

    // Removes the file; a file already gone is no error. The mapping stays
    // readable until the last copy goes, but callers stop reading here.
    void cleanup() const noexcept;

private:
    struct Mapping;
    DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mappedData, std::filesystem::path fileURL);

    std::shared_ptr<const Mapping> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_ = 0;
};

}  // namespace sonavex
