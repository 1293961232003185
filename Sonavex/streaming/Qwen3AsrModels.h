// The decoder-language-model recogniser's model set: the audio encoder, the
// stateful decoder, the token-embedding table and the vocabulary (identifier
// to byte-level piece), fetched from the hub into a cache folder and loaded
// together. A plain record of shared handles, built only by load(); once
// built it is read-only and any thread may read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/streaming/EmbeddingWeights.h"
#include "Sonavex/streaming/Qwen3AsrVariant.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex {

struct Qwen3AsrModels {
    platform::MLModel audioEncoder;
    platform::MLModel decoderStateful;
    std::shared_ptr<const EmbeddingWeights> embeddingWeights;
    std::unordered_map<std::int64_t, std::string> vocabulary;

    // Application Support/"Sonavex"/"Models"/qwen3-asr-0.6b/f32 (or /int8);
    // nothing is created.
    [[nodiscard]] static std::filesystem::path defaultCacheDirectory(Qwen3AsrVariant variant);
    // Whether the two compiled models, the embedding file and "vocab.json"
    // all exist in `folder` (only existence is tested).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& folder);
    // Fills `to` (the variant's default folder when absent) from the hub,
    // unless it is already complete; `force` removes it first and always
    // downloads. Returns the filled folder. Hub failures are passed on.
    static std::filesystem::path download(Qwen3AsrVariant variant, const std::optional<std::filesystem::path>& to = {},
                                          bool force = false,
                                          const DownloadUtils::ProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Loads the set from `folder`, compiling a model found only as a
    // ".mlpackage" once and leaving the compiled folder beside it. Throws
    // Qwen3AsrError for a missing or malformed file; runtime, file-system
    // and JSON errors are passed on.
    [[nodiscard]] static Qwen3AsrModels load(const std::filesystem::path& folder,
                                             platform::MLComputeUnits computeUnits);
    // download() without force, then load() of the folder it filled.
    [[nodiscard]] static Qwen3AsrModels downloadAndLoad(Qwen3AsrVariant variant,
                                                        const std::optional<std::filesystem::path>& to,
                                                        platform::MLComputeUnits computeUnits,
                                                        const DownloadUtils::ProgressHandler& progressHandler = {},
                                                        std::stop_token stop = {});
};

}  // namespace sonavex
