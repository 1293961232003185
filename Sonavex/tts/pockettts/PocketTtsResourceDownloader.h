// Makes sure the files PocketTts needs are in the local copy of its model
// repository ("Models/pocket-tts" below the base folder), fetching from the
// model hub only what is missing: the step models with the constants, the
// Mimi encoder for voice cloning, and single voice prompts. Holds no state;
// every operation blocks its calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/tts/pockettts/PocketTtsConstantsBundle.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"

namespace sonavex {

class PocketTtsResourceDownloader {
public:
    PocketTtsResourceDownloader() = delete;

    // The repository folder of the base folder `directory` (absent: the
    // default cache root). Only the presence of the required names is
    // checked; when one is missing the repository is downloaded. When
    // `foundInCache` is given it tells whether the download was skipped.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const DownloadUtils::ProgressHandler& progressHandler = {},
                                              bool* foundInCache = nullptr);

    // The encoder folder, after the main set (when missing) and the encoder
    // (when missing) have been fetched.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);

    // The constants of the repository folder, read by the loader.
    static PocketTtsConstantsBundle ensureConstants(const std::filesystem::path& repoDirectory);

    // The prompt of `voice`, fetched into "constants_bin" when missing. A
    // fetched body is checked against the voice-file rule before it is
    // written, so a bad answer leaves no file behind.
    static PocketTtsVoiceData ensureVoice(std::string_view voice, const std::filesystem::path& repoDirectory);

private:
    static std::filesystem::path cacheDirectory();
};

}  // namespace sonavex
