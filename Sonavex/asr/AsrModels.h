// The recogniser's loaded model set (preprocessor, optional separate encoder,
// prediction network, joint network, optional CTC head) with its token
// vocabulary, and the operations that download, check, validate and load
// such a set for one model version. Every operation blocks its caller;
// downloads take a stop token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "Sonavex/asr/AsrModelVersion.h"
#include "Sonavex/asr/AsrModelsError.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class AsrModels {
public:
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;
    using ProgressHandler = DownloadUtils::ProgressHandler;

    AsrModels(std::optional<platform::MLModel> encoder, platform::MLModel preprocessor, platform::MLModel decoder,
              platform::MLModel joint, std::optional<platform::MLModel> ctcHead,
              platform::MLModelConfiguration configuration, Vocabulary vocabulary, AsrModelVersion version)
        : encoder(std::move(encoder)),
          preprocessor(std::move(preprocessor)),
          decoder(std::move(decoder)),
          joint(std::move(joint)),
          ctcHead(std::move(ctcHead)),
          configuration(configuration),
          vocabulary(std::move(vocabulary)),
          version(version) {}

    std::optional<platform::MLModel> encoder;
    platform::MLModel preprocessor;
    platform::MLModel decoder;
    platform::MLModel joint;
    std::optional<platform::MLModel> ctcHead;
    platform::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version;

    [[nodiscard]] bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }
    // The four compiled-model folders of a split model set.
    [[nodiscard]] static const std::set<std::string>& requiredModelNames() { return ModelNames::ASR::requiredModels(); }

    // The folder that holds the version's models (`directory`, or the
    // version's default folder), downloading the set when it is incomplete
    // or `force` is set.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Loads the set of `version` from the repository folder beside
    // `directory` (its parent is the models folder).
    [[nodiscard]] static AsrModels load(const std::filesystem::path& directory,
                                        const std::optional<platform::MLModelConfiguration>& configuration = {},
                                        AsrModelVersion version = AsrModelVersion::v3,
                                        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    [[nodiscard]] static AsrModels downloadAndLoad(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = {},
        AsrModelVersion version = AsrModelVersion::v3, const ProgressHandler& progressHandler = {},
        std::stop_token stop = {});
    [[nodiscard]] static AsrModels loadFromCache(
        const std::optional<platform::MLModelConfiguration>& configuration = {},
        AsrModelVersion version = AsrModelVersion::v3, const ProgressHandler& progressHandler = {},
        std::stop_token stop = {});
    [[nodiscard]] static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::MLModelConfiguration>& configuration = {},
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version);
    // The version guessed from the folder names in the path (v3 when none).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory);
    // True when the default folder holds a complete set whose models all load
    // on the CPU. Never throws.
    [[nodiscard]] static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3) noexcept;

    [[nodiscard]] static std::filesystem::path defaultCacheDirectory();
    [[nodiscard]] static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();
    // Compute units cpuOnly when the environment has "CI", else cpuAndNeuralEngine.
    [[nodiscard]] static platform::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    [[nodiscard]] static platform::MLPredictionOptions optimizedPredictionOptions();

    // Reads "parakeet_vocab.json" of the version's repository folder beside `directory`.
    [[nodiscard]] static Vocabulary loadVocabulary(const std::filesystem::path& directory, AsrModelVersion version);

private:
    [[nodiscard]] static bool isModelValid(const std::filesystem::path& directory, AsrModelVersion version) noexcept;
};

}  // namespace sonavex
