// The loaded Kokoro model variants, and the road to them: the model
// repository fetched into the synthesis cache when files are missing, the
// requested variants loaded on all compute units and each warmed up with one
// prediction on neutral inputs, so that the first real synthesis does not pay
// the model's first-prediction cost. Also owns the synthesis cache root
// (".cache/sonavex" in the home folder), below which every synthesis asset is
// kept, and the prediction options the engine uses.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/tts/TtsConstants.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class TtsModels {
public:
    using Variant = ModelNames::TTS::Variant;
    using ModelMap = std::map<Variant, platform::MLModel>;

    explicit TtsModels(ModelMap models) : kokoroModels_(std::move(models)) {}

    // Copies share the loaded models.
    [[nodiscard]] const ModelMap& kokoroModels() const noexcept { return kokoroModels_; }
    [[nodiscard]] std::optional<platform::MLModel> model(Variant variant) const;
    [[nodiscard]] std::set<Variant> availableVariants() const;

    // Loads and warms up the variants (both when none or an empty set is
    // given) from the Kokoro repository, into directory/"Models"/"kokoro", or
    // below the synthesis cache root when no directory is given. `from` is
    // accepted for callers that name a repository; the models always come
    // from the Kokoro one. Throws TTSError::modelNotFound for a variant the
    // loader did not return, and passes on the cache root's and the loader's
    // errors; a failed warm-up is only logged.
    static TtsModels download(const std::optional<std::set<Variant>>& variants = std::nullopt,
                              std::string_view from = TtsConstants::defaultRepository,
                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                              const DownloadUtils::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // The synthesis cache root, created (0700) when nothing is at its path.
    // Throws std::filesystem::filesystem_error when it cannot be created.
    static std::filesystem::path cacheDirectoryURL();
    static std::filesystem::path getCacheDirectory();

    // Options with no output backings.
    [[nodiscard]] static platform::MLPredictionOptions optimizedPredictionOptions();

    // Category "TtsModels".
    static const AppLogger& logger();

    // The steps of download, on their own for tests and benchmarks.

    // Both variants, 5 s first, for no or an empty set; else the set sorted by file name.
    [[nodiscard]] static std::vector<Variant> loadOrder(const std::optional<std::set<Variant>>& variants);
    // The model of each variant out of the loader's map, by file name; throws
    // TTSError::modelNotFound with the file name of the first one missing.
    [[nodiscard]] static ModelMap requireVariants(const std::vector<Variant>& variants,
                                                  const std::map<std::string, platform::MLModel>& loaded);
    // The warm-up's inputs for a model of this description: zero token ids,
    // a mask of ones, a zero reference and zero phases at the declared sizes,
    // and uniform noise in [-1, 1] as half floats when the model takes
    // "source_noise". Throws platform::MLError when an array cannot be made.
    [[nodiscard]] static platform::MLDictionaryFeatureProvider warmUpInputs(
        const platform::MLModelDescription& description, Variant variant);
    // One prediction on warmUpInputs; a failure is logged as a warning.
    static void warmUpModel(const platform::MLModel& model, Variant variant) noexcept;

    // "5s" or "15s", as log lines name the variants.
    [[nodiscard]] static std::string label(Variant variant);

private:
    ModelMap kokoroModels_;
};

}  // namespace sonavex
