#include "Sonavex/tts/TtsModels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizer.h"
#include "platform/dsp/HalfFloat.h"
#include "platform/foundation/Paths.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::int64_t phaseCount = 9;

std::int64_t noiseFrames(TtsModels::Variant variant) {
    return static_cast<std::int64_t>(ModelNames::TTS::maxDurationSeconds(variant)) * TtsConstants::audioSampleRate;
}

MLMultiArray filledArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType, double value) {
    MLMultiArray array(std::move(shape), dataType);
    if (value != 0.0) array.reset(value);
    return array;
}

// Uniform values in the closed interval [-1, 1]: the top 24 bits of each
// draw (as many as a float's significand holds) spread evenly from -1 to 1,
// both ends included. Stored as half floats a block at a time, so that the
// 15 s variant's 3.24 M values need no second full-size buffer.
void fillWithNoise(const MLMultiArray& array) {
    constexpr float step = 2.0F / 16777215.0F;
    std::mt19937 generator{std::random_device{}()};
    std::array<float, 4096> block{};
    auto* destination = array.data<std::uint16_t>();
    std::int64_t remaining = array.count();
    while (remaining > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(remaining, block.size()));
        for (std::size_t i = 0; i < count; ++i) {
            const auto level = static_cast<float>(generator() >> 8);
            block[i] = std::clamp(level * step - 1.0F, -1.0F, 1.0F);
        }
        platform::convertFloatToHalf(block.data(), destination, count);
        destination += count;
        remaining -= static_cast<std::int64_t>(count);
    }
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

}  // namespace

std::optional<platform::MLModel> TtsModels::model(Variant variant) const {
    const auto found = kokoroModels_.find(variant);
    if (found == kokoroModels_.end()) return std::nullopt;
    return found->second;
}

std::set<TtsModels::Variant> TtsModels::availableVariants() const {
    std::set<Variant> variants;
    for (const auto& entry : kokoroModels_) variants.insert(entry.first);
    return variants;
}

const AppLogger& TtsModels::logger() {
    static const AppLogger instance("TtsModels");
    return instance;
}

std::string TtsModels::label(Variant variant) {
    return variant == Variant::fiveSecond ? "5s" : "15s";
}

fs::path TtsModels::getCacheDirectory() {
    const fs::path folder = platform::homeDirectory() / ".cache" / "sonavex";
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(folder, ignored))) platform::createPrivateDirectories(folder);
    return folder;
}

fs::path TtsModels::cacheDirectoryURL() {
    return getCacheDirectory();
}

platform::MLPredictionOptions TtsModels::optimizedPredictionOptions() {
    return platform::MLPredictionOptions{};
}

std::vector<TtsModels::Variant> TtsModels::loadOrder(const std::optional<std::set<Variant>>& variants) {
    if (!variants || variants->empty()) return {Variant::fiveSecond, Variant::fifteenSecond};
    std::vector<Variant> order(variants->begin(), variants->end());
    std::stable_sort(order.begin(), order.end(), [](Variant left, Variant right) {
        return ModelNames::TTS::fileName(left) < ModelNames::TTS::fileName(right);
    });
    return order;
}

TtsModels::ModelMap TtsModels::requireVariants(const std::vector<Variant>& variants,
                                               const std::map<std::string, platform::MLModel>& loaded) {
    ModelMap models;
    for (const Variant variant : variants) {
        const std::string fileName = ModelNames::TTS::fileName(variant);
        const auto found = loaded.find(fileName);
        if (found == loaded.end()) throw TTSError::modelNotFound(fileName);
        models.insert_or_assign(variant, found->second);
    }
    return models;
}

platform::MLDictionaryFeatureProvider TtsModels::warmUpInputs(const platform::MLModelDescription& description,
                                                              Variant variant) {
    const std::int64_t tokens = std::max<std::int64_t>(1, KokoroSynthesizer::inferTokenLength(description));
    const std::int64_t reference = std::max<std::int64_t>(1, KokoroSynthesizer::refDim(description));

    std::vector<std::int64_t> phasesShape{1, phaseCount};
    if (const auto phases = description.inputDescriptionsByName.find("random_phases");
        phases != description.inputDescriptionsByName.end() && !phases->second.multiArrayConstraint.shape.empty())
        phasesShape = phases->second.multiArrayConstraint.shape;

    platform::MLDictionaryFeatureProvider inputs;
    inputs.set("input_ids", filledArray({1, tokens}, MLMultiArrayDataType::int32, 0));
    inputs.set("attention_mask", filledArray({1, tokens}, MLMultiArrayDataType::int32, 1));
    inputs.set("ref_s", filledArray({1, reference}, MLMultiArrayDataType::float32, 0));
    inputs.set("random_phases", filledArray(std::move(phasesShape), MLMultiArrayDataType::float32, 0));
    if (description.inputDescriptionsByName.contains("source_noise")) {
        MLMultiArray noise({1, noiseFrames(variant), phaseCount}, MLMultiArrayDataType::float16);
        fillWithNoise(noise);
        inputs.set("source_noise", std::move(noise));
    }
    return inputs;
}

void TtsModels::warmUpModel(const platform::MLModel& model, Variant variant) noexcept {
    try {
        const auto inputs = warmUpInputs(model.modelDescription(), variant);
        (void)model.prediction(inputs, optimizedPredictionOptions());
    } catch (const std::exception& error) {
        logger().warning("Warm-up prediction failed for variant " + label(variant) + ": " + error.what());
    } catch (...) {
        logger().warning("Warm-up prediction failed for variant " + label(variant) + ": unknown error");
    }
}

TtsModels TtsModels::download(const std::optional<std::set<Variant>>& variants, std::string_view /*from*/,
                              const std::optional<fs::path>& directory,
                              const DownloadUtils::ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path base = directory ? *directory : cacheDirectoryURL();
    const fs::path modelsFolder = base / TtsConstants::defaultModelsSubdirectory;

    const std::vector<Variant> order = loadOrder(variants);
    std::vector<std::string> modelNames;
    for (const Variant variant : order) modelNames.push_back(ModelNames::TTS::fileName(variant));
    const std::optional<std::string> selector =
        order.size() == 1 ? std::optional<std::string>(modelNames.front()) : std::nullopt;

    const auto loaded = DownloadUtils::loadModels(Repo::kokoro, modelNames, modelsFolder, platform::MLComputeUnits::all,
                                                  selector, progressHandler, stop);
    ModelMap models = requireVariants(order, loaded);

    std::map<Variant, double> warmUpSeconds;
    for (const auto& [variant, model] : models) {
        const auto started = std::chrono::steady_clock::now();
        warmUpModel(model, variant);
        warmUpSeconds[variant] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    for (const Variant variant : order) {
        const auto seconds = warmUpSeconds.find(variant);
        if (seconds == warmUpSeconds.end()) continue;
        logger().info("Warm-up completed for " + label(variant) + " in " + secondsText(seconds->second) + "s");
    }
    return TtsModels(std::move(models));
}

}  // namespace sonavex
