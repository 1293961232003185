// Locating and fetching an LS-EEND variant in the model cache.
#include "Sonavex/diarization/lseend/LSEENDModelDescriptor.h"

#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/Repo.h"
#include "Sonavex/shared/SystemInfo.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

// A model folder counts only when it holds every file of our compiled
// format: a download cut short inside it must be resumed, not mistaken for a
// cached model that then fails to load every time.
bool isPresent(const fs::path& path) {
    std::error_code ignored;
    if (path.extension() != ".mlmodelc") return fs::exists(path, ignored);
    for (const char* file : {"coremldata.bin", "description.json", "model.pt"})
        if (!fs::exists(path / file, ignored)) return false;
    return true;
}

}  // namespace

const AppLogger& LSEENDModelDescriptor::logger() {
    static const AppLogger instance("LSEENDModelDescriptor");
    return instance;
}

LSEENDModelDescriptor LSEENDModelDescriptor::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                                 const std::optional<fs::path>& cacheDirectory,
                                                                 platform::MLComputeUnits /*computeUnits*/,
                                                                 const DownloadUtils::ProgressHandler& progressHandler,
                                                                 std::stop_token stop) {
    SystemInfo::logOnce(logger());
    const fs::path base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    fs::create_directories(base);
    const fs::path repositoryFolder = base / folderName(Repo::lseend);
    const std::string stem = ModelNames::LSEEND::stem(variant);

    bool complete = true;
    for (const auto& name : ModelNames::getRequiredModelNames(Repo::lseend, stem))
        if (!isPresent(repositoryFolder / name)) complete = false;
    if (!complete) {
        logger().info("Models not found in cache at " + repositoryFolder.string());
        DownloadUtils::downloadRepo(Repo::lseend, base, stem, progressHandler, std::move(stop));
    }
    return {variant, repositoryFolder / ModelNames::LSEEND::modelFile(variant),
            repositoryFolder / ModelNames::LSEEND::configFile(variant)};
}

}  // namespace sonavex
