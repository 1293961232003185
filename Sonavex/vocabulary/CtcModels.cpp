#include "Sonavex/vocabulary/CtcModels.h"

#include <charconv>
#include <vector>

#include "Sonavex/asr/AsrModelsError.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;

namespace {

const AppLogger& logger() {
    static const AppLogger shared("CtcModels");
    return shared;
}

// The required models in the order they are fetched and loaded: front end first.
const std::vector<std::string>& requiredModelsInOrder() {
    static const std::vector<std::string> names{std::string(ModelNames::CTC::melSpectrogramPath),
                                                std::string(ModelNames::CTC::audioEncoderPath)};
    return names;
}

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

// A trailing separator leaves a path without a last component of its own.
fs::path withoutTrailingSeparator(const fs::path& folder) {
    return folder.has_filename() ? folder : folder.parent_path();
}

// A decimal integer with an optional sign and nothing else; none when it does
// not fit an int.
std::optional<int> integerKey(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

MLModel loadDirectly(const fs::path& folder, std::string_view fileName, const std::string& errorName,
                     const platform::MLModelConfiguration& configuration) {
    const fs::path file = folder / fileName;
    std::error_code ignored;
    if (!fs::exists(file, ignored)) throw AsrModelsError::modelNotFound(errorName, file);
    try {
        MLModel model = MLModel::load(file, configuration);
        logger().info("Loaded " + errorName + " directly from: " + file.string());
        return model;
    } catch (const platform::MLError&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    const fs::path compiled = MLModel::compileModel(file);
    struct RemoveWhenDone {
        fs::path folder;
        ~RemoveWhenDone() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    return MLModel::load(compiled, configuration);
}

}  // namespace

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const fs::path target = withoutTrailingSeparator(to ? *to : defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + displayName(variant) + ") at: " + target.string());
    const fs::path parent = target.parent_path();
    if (!force && modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The hub code fills parent/<cache folder name>; any other target would
    // be emptied (when forced) and never filled.
    const std::string cacheFolder = folderName(repo(variant));
    if (target.filename() != cacheFolder) {
        throw AsrModelsError::downloadFailed("the target folder " + target.string() + " must be named " + cacheFolder +
                                             ", the folder the CTC models are downloaded into");
    }
    if (force) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(target, error))) {
            fs::remove_all(target);
        }
    }
    for (const std::string& name : requiredModelsInOrder()) {
        (void)DownloadUtils::loadModels(repo(variant), {name}, parent, MLComputeUnits::cpuAndNeuralEngine);
    }
    logger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant) {
    const fs::path folder = withoutTrailingSeparator(from);
    logger().info("Loading CTC models (" + displayName(variant) + ") from: " + folder.string());
    const platform::MLModelConfiguration configuration = defaultConfiguration();
    std::map<std::string, MLModel> models = DownloadUtils::loadModels(repo(variant), requiredModelsInOrder(),
                                                                      folder.parent_path(), configuration.computeUnits);
    const auto mel = models.find(std::string(ModelNames::CTC::melSpectrogramPath));
    const auto encoder = models.find(std::string(ModelNames::CTC::audioEncoderPath));
    if (mel == models.end() || encoder == models.end()) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    std::map<int, std::string> vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    return CtcModels{mel->second, encoder->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    const fs::path folder = withoutTrailingSeparator(from);
    logger().info("Loading CTC models directly from: " + folder.string());
    const platform::MLModelConfiguration configuration = defaultConfiguration();
    MLModel mel = loadDirectly(folder, ModelNames::CTC::melSpectrogramPath,
                               std::string(ModelNames::CTC::melSpectrogram), configuration);
    MLModel encoder = loadDirectly(folder, ModelNames::CTC::audioEncoderPath,
                                   std::string(ModelNames::CTC::audioEncoder), configuration);
    logger().info("CTC models loaded with computeUnits: " + computeUnitsName(configuration.computeUnits));
    std::map<int, std::string> vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) + " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    return load(download(to, variant, false), variant);
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

platform::MLModelConfiguration CtcModels::defaultConfiguration() {
    return {MLComputeUnits::cpuAndNeuralEngine, true};
}

bool CtcModels::modelsExist(const fs::path& at) {
    std::error_code ignored;
    for (const std::string& name : requiredModelsInOrder())
        if (!fs::exists(at / name, ignored)) return false;
    return fs::exists(at / ModelNames::CTC::vocabularyPath, ignored);
}

std::map<int, std::string> CtcModels::loadVocabulary(const fs::path& from) {
    const fs::path file = from / ModelNames::CTC::vocabularyPath;
    std::error_code ignored;
    if (!fs::exists(file, ignored)) throw AsrModelsError::modelNotFound("vocab.json", file);
    const nlohmann::json document = platform::parseJson(platform::readWholeFile(file));
    std::map<int, std::string> vocabulary;
    if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            if (!value.is_string()) {
                vocabulary.clear();
                break;
            }
            if (const auto id = integerKey(key)) vocabulary[*id] = value.get<std::string>();
        }
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

}  // namespace sonavex
