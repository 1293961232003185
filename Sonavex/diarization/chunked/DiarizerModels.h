// The chunked diarizer's two models, the speaker segmentation model and the
// speaker embedding model, with the time their loading took. They come from
// the diarizer repository of the model hub through the model cache (downloaded
// when missing, purged and fetched once more when a load fails), or from two
// compiled model folders the caller names. A loaded pair never changes and may
// be shared by any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "Sonavex/shared/DownloadUtils.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex {

class DiarizerModels {
public:
    using ProgressHandler = DownloadUtils::ProgressHandler;

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    [[nodiscard]] static const std::set<std::string>& requiredModelNames();

    // Loads the pair through the model cache. A target folder named
    // "speaker-diarization" is the cache folder itself; any other target
    // receives a "speaker-diarization" folder inside it, which alone is
    // purged before the one retry. No target means defaultModelsDirectory().
    // Only the configuration's compute units are used (default:
    // defaultConfiguration()). The retry's error reaches the caller unchanged;
    // a load without both models throws DiarizerError::modelDownloadFailed.
    [[nodiscard]] static DiarizerModels download(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
    [[nodiscard]] static DiarizerModels load(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
    [[nodiscard]] static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
    // Two compiled model folders, loaded with the whole configuration; no hub,
    // no cache. The first load error reaches the caller unchanged.
    [[nodiscard]] static DiarizerModels load(
        const std::filesystem::path& localSegmentationModel, const std::filesystem::path& localEmbeddingModel,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt);

    // $XDG_DATA_HOME/Sonavex/Models/speaker-diarization.
    [[nodiscard]] static std::filesystem::path defaultModelsDirectory();
    // Low-precision GPU accumulation allowed; CPU and neural engine when "CI"
    // is set in the environment, else all compute units.
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();

    [[nodiscard]] const platform::MLModel& segmentationModel() const noexcept { return segmentationModel_; }
    [[nodiscard]] const platform::MLModel& embeddingModel() const noexcept { return embeddingModel_; }
    // Wall seconds of the whole load that made this pair.
    [[nodiscard]] double compilationDuration() const noexcept { return compilationDuration_; }

private:
    DiarizerModels(platform::MLModel segmentationModel, platform::MLModel embeddingModel, double compilationDuration)
        : segmentationModel_(std::move(segmentationModel)),
          embeddingModel_(std::move(embeddingModel)),
          compilationDuration_(compilationDuration) {}

    platform::MLModel segmentationModel_;
    platform::MLModel embeddingModel_;
    double compilationDuration_;
};

}  // namespace sonavex
