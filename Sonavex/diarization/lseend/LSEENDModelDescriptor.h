// Where the two files of one LS-EEND variant lie on disk (its compiled step
// model and its metadata document), and the loader that makes sure they are
// in the local model cache, downloading what is missing.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex {

struct LSEENDModelDescriptor {
    ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant;
    std::filesystem::path modelURL;
    std::filesystem::path metadataURL;
    bool operator==(const LSEENDModelDescriptor&) const = default;

    // Returns the variant's paths under `cacheDirectory` (default: the
    // speech package's models folder) + "ls-eend", downloading the variant
    // first unless both files are there and the model folder is complete.
    // The compute units are the engine's business and unused here. Folder
    // creation and download failures are passed on as they are.
    [[nodiscard]] static LSEENDModelDescriptor loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuOnly,
        const DownloadUtils::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Category "LSEENDModelDescriptor".
    static const AppLogger& logger();
};

}  // namespace sonavex
