// Fetching and loading the chunked diarizer's model pair.
#include "Sonavex/diarization/chunked/DiarizerModels.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/DiarizerError.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/Repo.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger logger("DiarizerModels");
    return logger;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder the model cache appends the repository folder to. A target that
// already is a repository folder (the default one, or any named like it)
// stands for its parent; every other target is the base itself, so the cache
// folder, and the purge before a retry, stay inside the folder the caller gave.
fs::path cacheBase(const fs::path& target) {
    fs::path folder = target.lexically_normal();
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    if (folder.filename() == folderName(Repo::diarizer)) return folder.parent_path();
    return folder;
}

DiarizerModels fetchAndLoad(const std::optional<fs::path>& directory,
                            const std::optional<platform::MLModelConfiguration>& configuration,
                            const DiarizerModels::ProgressHandler& progressHandler,
                            const std::function<DiarizerModels(platform::MLModel, platform::MLModel, double)>& make) {
    modelsLogger().info("Checking for diarizer models...");
    const auto started = std::chrono::steady_clock::now();
    const fs::path target = directory.value_or(DiarizerModels::defaultModelsDirectory());
    const platform::MLComputeUnits computeUnits =
        configuration.value_or(DiarizerModels::defaultConfiguration()).computeUnits;
    const std::vector<std::string> modelNames(DiarizerModels::requiredModelNames().begin(),
                                              DiarizerModels::requiredModelNames().end());

    std::map<std::string, platform::MLModel> models = DownloadUtils::loadModels(
        Repo::diarizer, modelNames, cacheBase(target), computeUnits, std::nullopt, progressHandler);

    const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    if (segmentation == models.end() || embedding == models.end()) throw DiarizerError::modelDownloadFailed();
    return make(segmentation->second, embedding->second, secondsSince(started));
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    static const std::set<std::string> names = ModelNames::Diarizer::requiredModels();
    return names;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<platform::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    return fetchAndLoad(directory, configuration, progressHandler,
                        [](platform::MLModel segmentation, platform::MLModel embedding, double seconds) {
                            return DiarizerModels(std::move(segmentation), std::move(embedding), seconds);
                        });
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& directory,
                                    const std::optional<platform::MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler) {
    return download(directory.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& directory,
                                                const std::optional<platform::MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler) {
    return download(directory, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<platform::MLModelConfiguration>& configuration) {
    modelsLogger().info("Loading predownloaded models");
    const platform::MLModelConfiguration used = configuration.value_or(defaultConfiguration());
    const auto started = std::chrono::steady_clock::now();
    platform::MLModel segmentation = platform::MLModel::load(localSegmentationModel, used);
    platform::MLModel embedding = platform::MLModel::load(localEmbeddingModel, used);
    return DiarizerModels(std::move(segmentation), std::move(embedding), secondsSince(started));
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

platform::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Build machines set "CI"; there the neural engine is asked for explicitly.
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                                : platform::MLComputeUnits::all);
}

}  // namespace sonavex
