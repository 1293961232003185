// The numeric configuration of a loaded cache-aware model set, read from its
// "metadata.json" or taken from the defaults of the 1120 ms set. Every tensor
// shape and the chunk length of the cache-aware recogniser come from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonavex {

class NemotronStreamingConfig {
public:
    // Every default: the 1120 ms model set.
    NemotronStreamingConfig() = default;

    // Reads "metadata.json". A key that is missing or holds anything but a
    // number with an exact integer value (for the shapes: an array of such
    // numbers) keeps its default. Read errors (std::filesystem::filesystem_error)
    // and JSON errors (nlohmann::json::exception) pass through; a top-level
    // array fails with ASRError::processingFailed("Invalid metadata.json
    // format"), and a chunk_mel_frames whose sample count overflows with
    // ASRError::processingFailed naming the value.
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataFile);

    [[nodiscard]] std::int64_t sampleRate() const noexcept { return sampleRate_; }
    [[nodiscard]] std::int64_t melFeatures() const noexcept { return melFeatures_; }
    [[nodiscard]] std::int64_t chunkMelFrames() const noexcept { return chunkMelFrames_; }
    [[nodiscard]] std::int64_t chunkMs() const noexcept { return chunkMs_; }
    [[nodiscard]] std::int64_t preEncodeCache() const noexcept { return preEncodeCache_; }
    [[nodiscard]] std::int64_t totalMelFrames() const noexcept { return totalMelFrames_; }
    [[nodiscard]] std::int64_t vocabSize() const noexcept { return vocabSize_; }
    [[nodiscard]] std::int64_t blankIdx() const noexcept { return blankIdx_; }
    [[nodiscard]] std::int64_t encoderDim() const noexcept { return encoderDim_; }
    [[nodiscard]] std::int64_t decoderHidden() const noexcept { return decoderHidden_; }
    [[nodiscard]] std::int64_t decoderLayers() const noexcept { return decoderLayers_; }
    [[nodiscard]] const std::vector<std::int64_t>& cacheChannelShape() const noexcept { return cacheChannelShape_; }
    [[nodiscard]] const std::vector<std::int64_t>& cacheTimeShape() const noexcept { return cacheTimeShape_; }
    // chunkMelFrames × 160: one mel frame per 10 ms at 16 kHz.
    [[nodiscard]] std::int64_t chunkSamples() const noexcept { return chunkMelFrames_ * 160; }

    bool operator==(const NemotronStreamingConfig&) const = default;

private:
    std::int64_t sampleRate_ = 16000;
    std::int64_t melFeatures_ = 128;
    std::int64_t chunkMelFrames_ = 112;
    std::int64_t chunkMs_ = 1120;
    std::int64_t preEncodeCache_ = 9;
    std::int64_t totalMelFrames_ = 121;
    std::int64_t vocabSize_ = 1024;
    std::int64_t blankIdx_ = 1024;
    std::int64_t encoderDim_ = 1024;
    std::int64_t decoderHidden_ = 640;
    std::int64_t decoderLayers_ = 2;
    std::vector<std::int64_t> cacheChannelShape_{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape_{1, 24, 1024, 8};
};

}  // namespace sonavex
