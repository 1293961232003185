// Loading the voice-activity model and running it chunk by chunk.
#include "Sonavex/vad/VadManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/Repo.h"
#include "Sonavex/shared/SystemInfo.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/foundation/Paths.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

constexpr std::int64_t kModelAudioLength = VadManager::chunkSize + VadState::contextLength;
constexpr auto kStateLength = static_cast<std::int64_t>(VadState::stateLength);

std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// An output of exactly one of the names, else the first output whose
// lower-cased name contains one of them (a converted model may decorate its
// output names). A partial match that carries no array gives nothing.
const platform::MLMultiArray* featureValue(const platform::MLDictionaryFeatureProvider& outputs,
                                           std::initializer_list<std::string_view> matchingSubstrings) {
    for (const std::string_view name : matchingSubstrings)
        if (const platform::MLMultiArray* array = outputs.multiArrayValue(name)) return array;
    for (const std::string_view candidate : matchingSubstrings) {
        const std::string wanted = lowercased(candidate);
        for (const auto& [name, value] : outputs.dictionary())
            if (lowercased(name).find(wanted) != std::string::npos)
                return value.type() == platform::MLFeatureType::multiArray ? &value.multiArrayValue() : nullptr;
    }
    return nullptr;
}

std::vector<float> firstValues(const platform::MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous() && array.count() >= count) {
        const float* data = array.data<float>();
        std::copy(data, data + count, values.begin());
        return values;
    }
    // Throws MLError when the output holds fewer values than the state needs.
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

// The chunk as exactly 4096 samples: cut, or extended with its last sample.
std::vector<float> fittedChunk(std::span<const float> chunk) {
    const auto size = static_cast<std::size_t>(VadManager::chunkSize);
    std::vector<float> fitted(size, chunk.empty() ? 0.0f : chunk.back());
    std::copy_n(chunk.begin(), std::min(chunk.size(), size), fitted.begin());
    return fitted;
}

}  // namespace

VadManager::VadManager(VadConfig config, std::optional<platform::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(VadConfig config, const DownloadUtils::ProgressHandler& progressHandler) : config_(config) {
    const auto started = std::chrono::steady_clock::now();
    loadUnifiedModel(std::nullopt, progressHandler);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    logger_.info(std::string("VAD system initialized in ") + seconds + "s");
}

VadManager::VadManager(VadConfig config, const fs::path& modelDirectory,
                       const DownloadUtils::ProgressHandler& progressHandler)
    : config_(config) {
    const auto started = std::chrono::steady_clock::now();
    loadUnifiedModel(modelDirectory, progressHandler);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
    logger_.info(std::string("VAD system initialized in ") + seconds + "s");
}

bool VadManager::isAvailable() {
    std::lock_guard lock(mutex_);
    return vadModel_.has_value();
}

fs::path VadManager::getDefaultBaseDirectory() {
    return platform::applicationSupportDirectory() / "Sonavex";
}

void VadManager::loadUnifiedModel(const std::optional<fs::path>& baseDirectory,
                                  const DownloadUtils::ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    const fs::path base = baseDirectory.value_or(getDefaultBaseDirectory());
    const ModelNames::NameSet& required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> modelNames(required.begin(), required.end());
    const fs::path modelsFolder = base / "Models";
    SystemInfo::logOnce(DownloadUtils::logger());

    const auto attempt = [&] {
        return DownloadUtils::loadModelsOnce(Repo::vad, modelNames, modelsFolder, config_.computeUnits, std::nullopt,
                                             progressHandler);
    };
    std::map<std::string, platform::MLModel> models;
    try {
        models = attempt();
    } catch (...) {
        logger_.warning("First load failed: " + describe(std::current_exception()));
        logger_.info("Deleting cache and re-downloading\u2026");
        // Only the repository's own folder: a caller's base folder may hold
        // anything else.
        std::error_code ignored;
        fs::remove_all(modelsFolder / folderName(Repo::vad), ignored);
        models = attempt();
    }

    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end()) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, inputState.value_or(VadState::initial()));
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    const std::vector<float> fitted = fittedChunk(chunk);
    std::vector<float> nextContext(fitted.end() - static_cast<std::ptrdiff_t>(VadState::contextLength), fitted.end());
    ModelOutput output = processUnifiedModel(fitted, state, *vadModel_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return {output.probability, output.probability >= config_.defaultThreshold, elapsed.count(),
            VadState{std::move(output.hiddenState), std::move(output.cellState), std::move(nextContext)}};
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& state,
                                                        const platform::MLModel& model) {
    try {
        using platform::MLMultiArrayDataType;
        const platform::MLMultiArray audioInput =
            memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, kModelAudioLength}, MLMultiArrayDataType::float32);
        const platform::MLMultiArray hiddenInput =
            memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, kStateLength}, MLMultiArrayDataType::float32);
        const platform::MLMultiArray cellInput =
            memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, kStateLength}, MLMultiArrayDataType::float32);
        audioInput.fillZero();
        hiddenInput.fillZero();
        cellInput.fillZero();

        const auto contextCount = std::min(state.context.size(), VadState::contextLength);
        memoryOptimizer_.optimizedCopy(std::span(state.context).first(contextCount), audioInput, 0, false);
        memoryOptimizer_.optimizedCopy(chunk.first(std::min<std::size_t>(chunk.size(), chunkSize)), audioInput,
                                       VadState::contextLength, false);
        memoryOptimizer_.optimizedCopy(
            std::span(state.hiddenState).first(std::min(state.hiddenState.size(), VadState::stateLength)), hiddenInput,
            0, false);
        memoryOptimizer_.optimizedCopy(
            std::span(state.cellState).first(std::min(state.cellState.size(), VadState::stateLength)), cellInput, 0,
            false);

        const ZeroCopyDiarizerFeatureProvider input({{"audio_input", platform::MLFeatureValue(audioInput)},
                                                     {"hidden_state", platform::MLFeatureValue(hiddenInput)},
                                                     {"cell_state", platform::MLFeatureValue(cellInput)}});
        // One thread per call: the network is small and called for every
        // chunk, and its calls grow slower when their work is shared out.
        const platform::MLDictionaryFeatureProvider outputs =
            model.prediction(input, platform::MLPredictionOptions{.maximumThreads = 1});

        const platform::MLMultiArray* vadOutput = featureValue(outputs, {"vad_output"});
        if (!vadOutput) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const platform::MLMultiArray* newHidden = featureValue(outputs, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const platform::MLMultiArray* newCell = featureValue(outputs, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        return {static_cast<float>(vadOutput->value(0)), firstValues(*newHidden, kStateLength),
                firstValues(*newCell, kStateLength)};
    } catch (...) {
        const std::string description = describe(std::current_exception());
        logger_.error("Model processing failed: " + description);
        throw VadError::modelProcessingFailed(description);
    }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const auto chunk = samples.subspan(start, std::min<std::size_t>(chunkSize, samples.size() - start));
        std::lock_guard lock(mutex_);
        results.push_back(processChunkLocked(chunk, state));
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
    return processAudioSamples(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const platform::AudioPCMBuffer& buffer) {
    return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

}  // namespace sonavex
