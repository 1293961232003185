// The two fixed-length Kokoro models of one synthesis manager, loaded on
// first demand (or handed over preloaded) and kept for the manager's life,
// with what the engine asks of them: the model of a variant, its input token
// length and the length of the voice style vector the models take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class KokoroModelCache {
public:
    using Variant = ModelNames::TTS::Variant;

    // `directory` is handed unchanged to TtsModels::download; absent means
    // the synthesis cache root.
    explicit KokoroModelCache(std::optional<std::filesystem::path> directory = std::nullopt);

    // Makes every requested variant ready (both for none or an empty set),
    // downloading only those this cache has never obtained. Download and load
    // errors pass through and leave the cache as it was.
    void loadModelsIfNeeded(const std::optional<std::set<Variant>>& variants = std::nullopt);
    [[nodiscard]] platform::MLModel model(Variant variant);
    [[nodiscard]] std::int64_t tokenLength(Variant variant);
    // Loads the 15 s variant alone when no model is ready yet.
    [[nodiscard]] std::int64_t referenceEmbeddingDimension();
    void registerPreloadedModels(const TtsModels& models);

private:
    // The 15 s model when ready, else any ready model; under the lock.
    [[nodiscard]] std::optional<platform::MLModel> referenceModel() const;

    // Never held across TtsModels::download, so that readers of ready models
    // do not wait for another variant's download.
    mutable std::mutex mutex_;
    AppLogger logger_;
    std::map<Variant, platform::MLModel> kokoroModels_;
    std::map<Variant, std::int64_t> tokenLengthCache_;
    std::map<Variant, platform::MLModel> downloadedModels_;
    std::optional<std::int64_t> referenceDimension_;
    std::optional<std::filesystem::path> directory_;
};

namespace KokoroSynthesizer {

// Both read the model cache bound to the current call and fail with
// TTSError::processingFailed when none is bound.
void loadModel(std::optional<ModelNames::TTS::Variant> variant = std::nullopt);
[[nodiscard]] platform::MLModel model(ModelNames::TTS::Variant variant);

}  // namespace KokoroSynthesizer

}  // namespace sonavex
