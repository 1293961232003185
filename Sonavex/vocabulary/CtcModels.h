// The CTC model pair that keyword spotting runs: a mel front end and an audio
// encoder with a CTC head, cached per variant under the models folder and
// fetched from the model hub beside the recogniser's own models, together
// with the CTC vocabulary of their folder. Every operation blocks its calling
// thread; none keeps state between calls.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Sonavex/vocabulary/CtcModelVariant.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

struct CtcModels {
    platform::MLModel melSpectrogram;
    platform::MLModel encoder;
    platform::MLModelConfiguration configuration;
    std::map<int, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // Makes sure the variant's files are in `to` (default: its cache folder)
    // and returns that folder. The files land in the parent under the
    // repository's cache folder name, so a target named otherwise is refused
    // before anything is removed or fetched. Forcing removes the target first.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false);
    // Loads the pair through the hub code (fetching what is missing, with its
    // one retry) and reads the vocabulary of `from`.
    [[nodiscard]] static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant);
    // Loads from `from` alone, never touching the network; a model that does
    // not load as it stands is compiled as a package first.
    [[nodiscard]] static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    [[nodiscard]] static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to,
                                                   CtcModelVariant variant);

    [[nodiscard]] static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    [[nodiscard]] static platform::MLModelConfiguration defaultConfiguration();
    // Both model files and "vocab.json" exist in `at`.
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& at);
    // "vocab.json" of `from`: integer keys (an optional sign allowed) to
    // texts; other keys are skipped, and a document that is not an object of
    // strings gives an empty vocabulary.
    [[nodiscard]] static std::map<int, std::string> loadVocabulary(const std::filesystem::path& from);
};

}  // namespace sonavex
