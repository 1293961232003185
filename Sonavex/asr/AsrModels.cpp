// Download, completeness check, validation and loading of the recogniser's
// model sets, and the vocabulary in its two JSON forms.
#include "Sonavex/asr/AsrModels.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

fs::path repositoryFolder(const fs::path& modelsFolder, Repo repository) {
    return modelsFolder / folderName(repository);
}

const ModelNames::NameSet& requiredNames(AsrModelVersion version) {
    return hasFusedEncoder(version) ? ModelNames::ASR::requiredModelsFused() : ModelNames::ASR::requiredModels();
}

// One model-loading step: the hub download, load and single recovery all
// belong to DownloadUtils.
std::map<std::string, MLModel> loadModels(Repo repository, const std::vector<std::string>& modelNames,
                                          const fs::path& modelsFolder, MLComputeUnits computeUnits,
                                          const AsrModels::ProgressHandler& progressHandler, std::stop_token stop) {
    return DownloadUtils::loadModels(repository, modelNames, modelsFolder, computeUnits, std::nullopt, progressHandler,
                                     std::move(stop));
}

std::string describe(const fs::path& path) {
    return path.string();
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> parseTokenId(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

AsrModels::Vocabulary parseVocabulary(const nlohmann::json& json) {
    AsrModels::Vocabulary vocabulary;
    if (json.is_array() && std::all_of(json.begin(), json.end(), [](const auto& item) { return item.is_string(); })) {
        std::int64_t position = 0;
        for (const auto& item : json) vocabulary.emplace(position++, item.template get<std::string>());
        return vocabulary;
    }
    if (json.is_object() && std::all_of(json.begin(), json.end(), [](const auto& item) { return item.is_string(); })) {
        for (const auto& [key, value] : json.items()) {
            if (const auto id = parseTokenId(key)) vocabulary.insert_or_assign(*id, value.template get<std::string>());
        }
        return vocabulary;
    }
    throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
}

}  // namespace

fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force, AsrModelVersion version,
                             const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = directory ? *directory : defaultCacheDirectory(version);
    logger().info("Downloading ASR models to: " + describe(folder));
    const fs::path modelsFolder = folder.parent_path();

    if (force) {
        if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    } else if (modelsExist(folder, version)) {
        logger().info("ASR models already present at: " + describe(folder));
        return folder;
    }

    std::vector<ModelSpec> files;
    if (hasFusedEncoder(version)) {
        files = {{std::string(ModelNames::ASR::preprocessorFile), MLComputeUnits::cpuAndNeuralEngine},
                 {std::string(ModelNames::ASR::decoderFile), MLComputeUnits::cpuAndNeuralEngine},
                 {std::string(ModelNames::ASR::jointFile), MLComputeUnits::cpuAndNeuralEngine}};
    } else {
        files = {{std::string(ModelNames::ASR::preprocessorFile), MLComputeUnits::cpuOnly},
                 {std::string(ModelNames::ASR::encoderFile), MLComputeUnits::cpuAndNeuralEngine},
                 {std::string(ModelNames::ASR::decoderFile), MLComputeUnits::cpuAndNeuralEngine},
                 {std::string(ModelNames::ASR::jointFile), MLComputeUnits::cpuAndNeuralEngine}};
    }
    for (const ModelSpec& file : files) {
        (void)loadModels(repo(version), {file.fileName}, modelsFolder, file.computeUnits, progressHandler, stop);
    }
    logger().info("Successfully downloaded ASR models");
    return folder;
}

AsrModels AsrModels::load(const fs::path& directory, const std::optional<platform::MLModelConfiguration>& configuration,
                          AsrModelVersion version, const ProgressHandler& progressHandler, std::stop_token stop) {
    logger().info("Loading ASR models from: " + describe(directory));
    const platform::MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    const fs::path modelsFolder = directory.parent_path();
    const Repo repository = repo(version);

    std::vector<ModelSpec> frontEnd;
    if (hasFusedEncoder(version)) {
        frontEnd = {{std::string(ModelNames::ASR::preprocessorFile), config.computeUnits}};
    } else {
        frontEnd = {{std::string(ModelNames::ASR::preprocessorFile), MLComputeUnits::cpuOnly},
                    {std::string(ModelNames::ASR::encoderFile), config.computeUnits}};
    }
    std::map<std::string, MLModel> kept;
    for (const ModelSpec& entry : frontEnd) {
        auto models = loadModels(repository, {entry.fileName}, modelsFolder, entry.computeUnits, progressHandler, stop);
        const auto found = models.find(entry.fileName);
        if (found == models.end()) continue;
        kept.insert_or_assign(entry.fileName, found->second);
        logger().info("Loaded " + entry.fileName + " with compute units: " + platform::rawValue(entry.computeUnits));
    }
    const auto preprocessor = kept.find(std::string(ModelNames::ASR::preprocessorFile));
    if (preprocessor == kept.end()) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    std::optional<MLModel> encoder;
    if (!hasFusedEncoder(version)) {
        const auto found = kept.find(std::string(ModelNames::ASR::encoderFile));
        if (found == kept.end()) {
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        }
        encoder = found->second;
    }

    const std::string decoderFile(ModelNames::ASR::decoderFile);
    const std::string jointFile(ModelNames::ASR::jointFile);
    auto core =
        loadModels(repository, {decoderFile, jointFile}, modelsFolder, config.computeUnits, progressHandler, stop);
    if (!core.contains(decoderFile) || !core.contains(jointFile)) {
        throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
    }

    std::optional<MLModel> ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path localHead = modelsFolder / "parakeet-tdt-ctc-110m" / ModelNames::ASR::ctcHeadFile;
        if (fs::exists(localHead)) {
            try {
                ctcHead = MLModel::load(localHead, platform::MLModelConfiguration{config.computeUnits});
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                logger().warning("CTC head model found but failed to load: " + describe(localHead));
            }
        }
        if (!ctcHead) {
            try {
                const std::string headFile(ModelNames::ASR::ctcHeadFile);
                auto head = loadModels(Repo::parakeetCtc110m, {headFile}, modelsFolder, config.computeUnits,
                                       progressHandler, stop);
                if (const auto found = head.find(headFile); found != head.end()) {
                    ctcHead = found->second;
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                logger().warning(std::string("CTC head model not available: ") + error.what());
            }
        }
    }

    Vocabulary vocabulary = loadVocabulary(directory, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels(std::move(encoder), preprocessor->second, core.at(decoderFile), core.at(jointFile),
                     std::move(ctcHead), config, std::move(vocabulary), version);
}

AsrModels::Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    const fs::path path = repositoryFolder(directory.parent_path(), repo(version)) / ModelNames::ASR::vocabularyFile;
    if (!fs::exists(path)) {
        logger().warning("Vocabulary file not found at " + describe(path) +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(std::string(ModelNames::ASR::vocabularyFile), path);
    }
    try {
        std::ifstream input(path, std::ios::binary);
        if (!input) throw std::runtime_error("The file could not be opened.");
        std::ostringstream contents;
        contents << input.rdbuf();
        if (input.bad()) throw std::runtime_error("The file could not be read.");
        Vocabulary vocabulary = parseVocabulary(platform::parseJson(contents.str()));
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + describe(path));
        return vocabulary;
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + describe(path) + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     const std::optional<platform::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, const ProgressHandler& progressHandler,
                                     std::stop_token stop) {
    const fs::path folder = download(directory, false, version, progressHandler, stop);
    return load(folder, configuration, version, progressHandler, stop);
}

AsrModels AsrModels::loadFromCache(const std::optional<platform::MLModelConfiguration>& configuration,
                                   AsrModelVersion version, const ProgressHandler& progressHandler,
                                   std::stop_token stop) {
    return load(defaultCacheDirectory(version), configuration, version, progressHandler, stop);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          const std::optional<platform::MLModelConfiguration>& configuration,
                                          const ProgressHandler& progressHandler, std::stop_token stop) {
    return load(directory ? *directory : defaultCacheDirectory(), configuration, AsrModelVersion::v3, progressHandler,
                stop);
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version) {
    const fs::path folder = repositoryFolder(directory.parent_path(), repo(version));
    std::error_code ignored;
    for (const std::string& name : requiredNames(version)) {
        if (!fs::exists(folder / name, ignored)) return false;
    }
    return fs::exists(folder / ModelNames::ASR::vocabularyFile, ignored);
}

bool AsrModels::modelsExist(const fs::path& directory) {
    auto lowered = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    const std::string path = lowered(directory.string());
    AsrModelVersion version = AsrModelVersion::v3;
    for (AsrModelVersion candidate : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3}) {
        if (path.find(lowered(folderName(repo(candidate)))) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(directory, version);
}

bool AsrModels::isModelValid(AsrModelVersion version) noexcept {
    try {
        return isModelValid(defaultCacheDirectory(version), version);
    } catch (...) {
        return false;
    }
}

bool AsrModels::isModelValid(const fs::path& directory, AsrModelVersion version) noexcept {
    try {
        if (!modelsExist(directory, version)) {
            logger().info("Model validation failed: model files not found");
            return false;
        }
        const fs::path folder = repositoryFolder(directory.parent_path(), repo(version));
        const platform::MLModelConfiguration cpuOnly{MLComputeUnits::cpuOnly};
        std::vector<std::pair<std::string, std::string_view>> checks{
            {"Preprocessor", ModelNames::ASR::preprocessorFile}};
        if (!hasFusedEncoder(version)) checks.emplace_back("Encoder", ModelNames::ASR::encoderFile);
        checks.emplace_back("Decoder", ModelNames::ASR::decoderFile);
        checks.emplace_back("Joint", ModelNames::ASR::jointFile);
        for (const auto& [label, file] : checks) {
            try {
                (void)MLModel::load(folder / file, cpuOnly);
            } catch (const std::exception& error) {
                logger().error("Model validation failed: " + label + " - " + error.what());
                return false;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

fs::path AsrModels::defaultCacheDirectory() {
    return defaultCacheDirectory(AsrModelVersion::v3);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

platform::MLModelConfiguration AsrModels::defaultConfiguration() {
    return {MLComputeUnits::cpuAndNeuralEngine, true};
}

platform::MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

}  // namespace sonavex
