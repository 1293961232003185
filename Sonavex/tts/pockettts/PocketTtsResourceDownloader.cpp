#include "Sonavex/tts/pockettts/PocketTtsResourceDownloader.h"

#include <string>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AssetDownloader.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstantsLoader.h"
#include "platform/foundation/Paths.h"
#include "platform/net/Http.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

constexpr std::string_view hubRepository = "Talvenor/pocket-tts-coreml";

bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

}  // namespace

fs::path PocketTtsResourceDownloader::cacheDirectory() {
    const fs::path folder = platform::homeDirectory() / ".cache" / "sonavex";
    if (!entryExists(folder)) platform::createPrivateDirectories(folder);
    return folder;
}

fs::path PocketTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                   const DownloadUtils::ProgressHandler& progressHandler,
                                                   bool* foundInCache) {
    const fs::path base = directory ? *directory : cacheDirectory();
    const fs::path models = base / "Models";
    const fs::path repository = models / "pocket-tts";

    bool complete = true;
    for (const auto& name : ModelNames::PocketTTS::requiredModels()) {
        if (!entryExists(repository / std::string(name))) {
            complete = false;
            break;
        }
    }
    if (foundInCache != nullptr) *foundInCache = complete;
    if (complete) {
        logger().info("PocketTTS models found in cache");
        return repository;
    }
    logger().info("Downloading PocketTTS models from HuggingFace...");
    DownloadUtils::downloadRepo(Repo::pocketTts, models, std::nullopt, progressHandler);
    return repository;
}

fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const fs::path repository = ensureModels(directory);
    const fs::path encoder = repository / std::string(ModelNames::PocketTTS::mimiEncoderFile);
    if (entryExists(encoder)) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    logger().info("Downloading Mimi encoder for voice cloning...");
    DownloadUtils::downloadSubdirectory(Repo::pocketTts, std::string(ModelNames::PocketTTS::mimiEncoderFile),
                                        repository);
    if (entryExists(encoder)) return encoder;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

PocketTtsConstantsBundle PocketTtsResourceDownloader::ensureConstants(const fs::path& repoDirectory) {
    return PocketTtsConstantsLoader::load(repoDirectory);
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice, const fs::path& repoDirectory) {
    const std::string stem = PocketTtsConstantsLoader::voiceFileStem(voice);
    if (stem.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));

    const std::string fileName = stem + "_audio_prompt.bin";
    const fs::path file = repoDirectory / "constants_bin" / fileName;
    if (entryExists(file)) return PocketTtsConstantsLoader::loadVoice(voice, repoDirectory);

    logger().info("Downloading voice '" + stem + "' from HuggingFace...");
    const std::string address =
        ModelRegistry::resolveModel(hubRepository, "constants_bin/" + platform::percentEncodePathSegment(fileName));
    const std::string description = stem + " voice prompt";
    logger().debug("Fetching " + description + " from " + platform::redactedURL(address));

    const platform::HttpSession& session = DownloadUtils::sharedSession();
    platform::HttpRequest request = session.makeRequest(address);
    // A body longer than any valid voice file is refused as it arrives.
    request.maximumBodyBytes = static_cast<std::int64_t>(PocketTtsConstantsLoader::maxVoiceFileBytes);
    const platform::HttpResponse response = session.perform(std::move(request));
    if (response.statusCode < 200 || response.statusCode > 299)
        throw AssetDownloader::Error::invalidResponse(description, static_cast<int>(response.statusCode));

    // Judged before anything is written, so a bad answer leaves no file that
    // would fail every later request.
    PocketTtsConstantsLoader::checkVoiceFileSize(stem + "_audio_prompt", response.body.size());
    platform::createPrivateDirectories(file.parent_path());
    AssetDownloader::defaultDataWriter(response.body, file);
    logger().info("Downloaded voice '" + stem + "' (" + std::to_string(response.body.size() / 1024) + " KB)");
    return PocketTtsConstantsLoader::loadVoice(voice, repoDirectory);
}

}  // namespace sonavex
