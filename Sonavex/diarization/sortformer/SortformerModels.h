// The streaming Sortformer diarizer's one model and the six input arrays that
// every inference reuses: a chunk of log-mel features goes in together with
// the speaker cache and the FIFO, and speaker probabilities for all their
// frames come out with the chunk's pre-encoder embeddings. Copies share the
// model and the arrays, so calls on one value and its copies must not overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class SortformerModels {
public:
    struct MainModelOutput {
        // Frame-major speaker probabilities: cache frames, FIFO frames, then
        // every frame of the chunk.
        std::vector<float> predictions;
        // The chunk's pre-encoder embeddings, whole; the caller trims them to
        // chunkLength frames.
        std::vector<float> chunkEmbeddings;
        // Valid output frames of the chunk.
        std::int64_t chunkLength = 0;
    };

    // Allocates the six input arrays; throws DiarizerError when one cannot be.
    SortformerModels(const SortformerConfig& config, platform::MLModel main, double compilationDuration);

    // Loads a compiled model folder in place, or compiles a package folder
    // into a temporary one that is removed once the model is loaded.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath);
    // Fetches the configuration's variant from the hub into `cacheDirectory`
    // (the default models folder when absent) and loads it. Throws
    // SortformerError::modelLoadFailed for a configuration without a variant.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory,
                                                platform::MLComputeUnits computeUnits,
                                                const DownloadUtils::ProgressHandler& progressHandler = {});
    // CPU and Neural Engine when the environment has CI, all units otherwise.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();

    // Sources longer than their array are cut, shorter ones zero-padded.
    // Throws SortformerError::inferenceFailed when an output is missing.
    [[nodiscard]] MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                               std::span<const float> spkcache, std::int64_t spkcacheLength,
                                               std::span<const float> fifo, std::int64_t fifoLength) const;

    [[nodiscard]] const platform::MLModel& mainModel() const noexcept { return mainModel_; }
    [[nodiscard]] double compilationDuration() const noexcept { return compilationDuration_; }

    // The input arrays, for inspection.
    [[nodiscard]] const platform::MLMultiArray& chunkArray() const noexcept { return chunkArray_; }
    [[nodiscard]] const platform::MLMultiArray& chunkLengthArray() const noexcept { return chunkLengthArray_; }
    [[nodiscard]] const platform::MLMultiArray& fifoArray() const noexcept { return fifoArray_; }
    [[nodiscard]] const platform::MLMultiArray& fifoLengthArray() const noexcept { return fifoLengthArray_; }
    [[nodiscard]] const platform::MLMultiArray& spkcacheArray() const noexcept { return spkcacheArray_; }
    [[nodiscard]] const platform::MLMultiArray& spkcacheLengthArray() const noexcept { return spkcacheLengthArray_; }

private:
    platform::MLModel mainModel_;
    double compilationDuration_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::MLMultiArray chunkArray_;
    platform::MLMultiArray fifoArray_;
    platform::MLMultiArray spkcacheArray_;
    platform::MLMultiArray chunkLengthArray_;
    platform::MLMultiArray fifoLengthArray_;
    platform::MLMultiArray spkcacheLengthArray_;
};

}  // namespace sonavex
