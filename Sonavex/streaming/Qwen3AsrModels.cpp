#include "Sonavex/streaming/Qwen3AsrModels.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/streaming/FileContents.h"
#include "Sonavex/streaming/Qwen3AsrError.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/Paths.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

constexpr const char* audioEncoderName = "qwen3_asr_audio_encoder_v2";
constexpr const char* decoderName = "qwen3_asr_decoder_stateful";
constexpr const char* embeddingsFile = "qwen3_asr_embeddings.bin";
constexpr const char* vocabularyFile = "vocab.json";

const AppLogger& logger() {
    static const AppLogger instance("Sonavex", "Qwen3AsrModels");
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string seconds2(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

fs::path modelsRootDirectory() {
    try {
        return platform::applicationSupportDirectory() / "Sonavex" / "Models";
    } catch (const std::exception&) {
        return platform::temporaryDirectory() / "Sonavex" / "Models";
    }
}

platform::MLModel loadModel(const std::string& name, const fs::path& folder,
                            const platform::MLModelConfiguration& configuration) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    if (!entryExists(compiled)) {
        if (!entryExists(package)) throw Qwen3AsrError::modelNotFound(name);
        logger().info("Compiling " + name + ".mlpackage -> .mlmodelc ...");
        const auto compileStart = std::chrono::steady_clock::now();
        const fs::path temporary = platform::MLModel::compileModel(package);
        logger().info("  " + name + ": compiled in " + seconds2(secondsSince(compileStart)) + "s");
        std::error_code ignored;
        fs::remove_all(compiled, ignored);
        try {
            fs::copy(temporary, compiled, fs::copy_options::recursive);
        } catch (...) {
            fs::remove_all(temporary.parent_path(), ignored);
            throw;
        }
        fs::remove_all(temporary.parent_path(), ignored);
    }
    const auto loadStart = std::chrono::steady_clock::now();
    platform::MLModel model = platform::MLModel::load(compiled, configuration);
    logger().debug("  " + name + ": loaded in " + seconds2(secondsSince(loadStart)) + "s");
    return model;
}

std::shared_ptr<const EmbeddingWeights> loadEmbeddingWeights(const fs::path& folder) {
    const fs::path file = folder / embeddingsFile;
    if (!entryExists(file)) throw Qwen3AsrError::modelNotFound(embeddingsFile);
    const auto start = std::chrono::steady_clock::now();
    auto weights = std::make_shared<const EmbeddingWeights>(file);
    logger().info("Loaded embedding weights in " + seconds2(secondsSince(start)) + "s (" +
                  std::to_string(weights->vocabSize()) + " x " + std::to_string(weights->hiddenSize()) + ")");
    return weights;
}

std::unordered_map<std::int64_t, std::string> loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / vocabularyFile;
    if (!entryExists(file)) throw Qwen3AsrError::modelNotFound(vocabularyFile);
    const nlohmann::json json = platform::parseJson(readFileContents(file));
    if (!json.is_object()) throw Qwen3AsrError::invalidVocabulary();
    std::unordered_map<std::int64_t, std::string> vocabulary;
    vocabulary.reserve(json.size());
    for (const auto& [piece, value] : json.items()) {
        if (!value.is_number_integer()) throw Qwen3AsrError::invalidVocabulary();
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Qwen3AsrError::invalidVocabulary();
        vocabulary.insert_or_assign(value.get<std::int64_t>(), piece);
    }
    logger().info("Loaded vocabulary: " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

}  // namespace

fs::path Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant variant) {
    return modelsRootDirectory() / folderName(repo(variant));
}

bool Qwen3AsrModels::modelsExist(const fs::path& folder) {
    for (const std::string_view entry :
         {ModelNames::Qwen3ASR::audioEncoderFile, ModelNames::Qwen3ASR::decoderStatefulFile,
          ModelNames::Qwen3ASR::embeddingsFile, std::string_view(vocabularyFile)})
        if (!entryExists(folder / entry)) return false;
    return true;
}

fs::path Qwen3AsrModels::download(Qwen3AsrVariant variant, const std::optional<fs::path>& to, bool force,
                                  const DownloadUtils::ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    const std::string name(rawValue(variant));
    if (force) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
    } else if (modelsExist(target)) {
        logger().info("Qwen3-ASR " + name + " models already present at: " + target.string());
        return target;
    }
    logger().info("Downloading Qwen3-ASR " + name + " models from HuggingFace...");
    // Into the target itself: a caller's own folder is the one it will load.
    DownloadUtils::downloadRepoInto(repo(variant), target, std::nullopt, progressHandler, std::move(stop));
    logger().info("Successfully downloaded Qwen3-ASR " + name + " models");
    return target;
}

Qwen3AsrModels Qwen3AsrModels::load(const fs::path& folder, platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    logger().info("Loading Qwen3-ASR models (2-model pipeline) from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    platform::MLModel audioEncoder = loadModel(audioEncoderName, folder, configuration);
    platform::MLModel decoder = loadModel(decoderName, folder, configuration);
    auto embeddingWeights = loadEmbeddingWeights(folder);
    logger().info("Loaded Qwen3-ASR models (2-model) in " + seconds2(secondsSince(start)) + "s");
    auto vocabulary = loadVocabulary(folder);
    return Qwen3AsrModels{std::move(audioEncoder), std::move(decoder), std::move(embeddingWeights),
                          std::move(vocabulary)};
}

Qwen3AsrModels Qwen3AsrModels::downloadAndLoad(Qwen3AsrVariant variant, const std::optional<fs::path>& to,
                                               platform::MLComputeUnits computeUnits,
                                               const DownloadUtils::ProgressHandler& progressHandler,
                                               std::stop_token stop) {
    return load(download(variant, to, false, progressHandler, std::move(stop)), computeUnits);
}

}  // namespace sonavex
