// The offline diarizer's four models and its PLDA parameter vector, loaded
// together from the diarizer repository's "offline" set in the model cache:
// segmentation, embedding and PLDA projection on all compute units, the
// filter-bank front end on the processor only. Copies share the models.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "Sonavex/shared/DownloadUtils.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

struct OfflineDiarizerModels {
    platform::MLModel segmentationModel;
    platform::MLModel fbankModel;
    platform::MLModel embeddingModel;
    platform::MLModel pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds spent by load, downloads included

    OfflineDiarizerModels(platform::MLModel segmentationModel, platform::MLModel fbankModel,
                          platform::MLModel embeddingModel, platform::MLModel pldaRhoModel, std::vector<double> pldaPsi,
                          double compilationDuration);

    // The speech package's models root (no repository folder).
    [[nodiscard]] static std::filesystem::path defaultModelsDirectory();

    // Loads the set from `from` (or the models root), downloading it into
    // the repository folder there when a file is missing; a failed attempt is
    // retried once after the folder is deleted. `configuration` is accepted
    // for callers' convenience and ignored: each model's compute units are
    // fixed. Throws the download service's errors unchanged,
    // OfflineDiarizationError::modelNotLoaded for a model missing from the
    // loaded set, and loadPLDAPsi's errors.
    [[nodiscard]] static OfflineDiarizerModels load(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadUtils::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // The psi vector of "plda-parameters.json", looked for in the base folder
    // itself and then in the repository folders beneath it. Throws
    // OfflineDiarizationError::processingFailed for no file, a wrong
    // structure or fewer than four bytes; platform::FileError for a file that
    // cannot be read and the JSON library's error for text that is not JSON.
    [[nodiscard]] static std::vector<double> loadPLDAPsi(const std::filesystem::path& baseFolder);
};

}  // namespace sonavex
