#include "Sonavex/diarization/sortformer/SortformerModels.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/Repo.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string formatted(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// Copies what fits and zeroes the rest, so no call sees an earlier one's data.
void fill(const MLMultiArray& array, std::span<const float> source) {
    if (array.dataType() != MLMultiArrayDataType::float32) return;
    float* data = array.data<float>();
    const auto count = static_cast<std::size_t>(array.count());
    const std::size_t copied = std::min(count, source.size());
    std::memcpy(data, source.data(), copied * sizeof(float));
    std::memset(data + copied, 0, (count - copied) * sizeof(float));
}

// The scalars of an output in row-major order, as single precision.
std::vector<float> scalars(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.data<float>(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

const MLMultiArray* output(const platform::MLFeatureProvider& outputs, std::string_view name,
                           MLMultiArrayDataType type) {
    const MLMultiArray* array = outputs.multiArrayValue(name);
    return array && array->dataType() == type ? array : nullptr;
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, MLModel main, double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures},
                                                       MLMultiArrayDataType::float32);
    fifoArray_ =
        memoryOptimizer_->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::float32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims},
                                                          MLMultiArrayDataType::float32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::all;
    std::error_code ignored;
    std::optional<MLModel> model;
    if (fs::exists(mainModelPath / "coremldata.bin", ignored)) {
        model = MLModel::load(mainModelPath, configuration);
    } else {
        const fs::path compiled = MLModel::compileModel(mainModelPath);
        struct RemoveWhenDone {
            fs::path folder;
            ~RemoveWhenDone() {
                std::error_code failure;
                fs::remove_all(folder, failure);
            }
        } cleanup{compiled.parent_path()};
        model = MLModel::load(compiled, configuration);
    }
    logger().info("Loaded main Sortformer model");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + formatted(elapsed) + "s");
    return {config, std::move(*model), elapsed};
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       MLComputeUnits computeUnits,
                                                       const DownloadUtils::ProgressHandler& progressHandler) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    std::map<std::string, MLModel> models =
        DownloadUtils::loadModels(Repo::sortformer, {file}, base, computeUnits, file, progressHandler);
    const auto found = models.find(file);
    if (found == models.end())
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + formatted(elapsed) + "s");
    return {config, std::move(found->second), elapsed};
}

platform::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo,
                                                                 std::int64_t fifoLength) const {
    fill(chunkArray_, chunk);
    fill(fifoArray_, fifo);
    fill(spkcacheArray_, spkcache);
    chunkLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
    fifoLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(fifoLength);
    spkcacheLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(spkcacheLength);

    const platform::MLDictionaryFeatureProvider inputs{
        {"chunk", chunkArray_},       {"chunk_lengths", chunkLengthArray_},
        {"spkcache", spkcacheArray_}, {"spkcache_lengths", spkcacheLengthArray_},
        {"fifo", fifoArray_},         {"fifo_lengths", fifoLengthArray_},
    };
    const platform::MLDictionaryFeatureProvider outputs = mainModel_.prediction(inputs);

    const MLMultiArray* preds = output(outputs, "speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = output(outputs, "speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    const MLMultiArray* lengths = output(outputs, "chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0)
        lengths = output(outputs, "chunk_pre_encoder_lengths", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");

    const MLMultiArray* embs = output(outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embs) embs = output(outputs, "chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embs) embs = output(outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    return {scalars(*preds), scalars(*embs), static_cast<std::int64_t>(lengths->value(0))};
}

}  // namespace sonavex
