#include "Sonavex/tts/TtsResourceDownloader.h"

#include <string_view>

#include "Sonavex/shared/AssetDownloader.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/foundation/Paths.h"
#include "platform/net/Http.h"

namespace fs = std::filesystem;

namespace sonavex::TtsResourceDownloader {

namespace {

bool holdsControlCharacter(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F, the C1 controls, in UTF-8.
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// True when `fileName` names a file directly inside any folder.
bool isPlainFileName(std::string_view fileName) {
    if (fileName.empty() || fileName == "." || fileName == "..") return false;
    if (fileName.find_first_of("/\\") != std::string_view::npos) return false;
    if (fileName.find('\0') != std::string_view::npos || holdsControlCharacter(fileName)) return false;
    const fs::path folder("folder");
    const fs::path joined = (folder / fs::path(std::string(fileName))).lexically_normal();
    return joined.parent_path() == folder;
}

void requireLexiconName(const std::string& name) {
    if (!isPlainFileName(name)) throw TTSError::processingFailed("Invalid lexicon file name: " + name);
}

void requireVoiceName(const std::string& voice) {
    if (!isPlainFileName(voice) || !isPlainFileName(voice + ".json"))
        throw TTSError::processingFailed("Invalid voice name: " + voice);
}

fs::path kokoroFolder() {
    return TtsModels::getCacheDirectory() / TtsConstants::defaultModelsSubdirectory / "kokoro";
}

std::string repository() {
    return std::string(TtsConstants::defaultRepository);
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger instance("TtsResourceDownloader");
    return instance;
}

fs::path ensureLexiconFile(const std::string& name) {
    requireLexiconName(name);
    const fs::path folder = kokoroFolder();
    platform::createPrivateDirectories(folder);
    const fs::path destination = folder / name;
    if (fs::exists(destination)) return destination;

    const std::string remote = ModelRegistry::resolveModel(repository(), platform::percentEncodePathSegment(name));
    const AssetDownloader::Descriptor descriptor(
        name, remote, destination, true, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter));
    try {
        return AssetDownloader::ensure(descriptor, DownloadUtils::sharedSession(), logger());
    } catch (const std::exception& error) {
        throw TTSError::modelNotFound("Failed to download " + name + ": " + error.what());
    }
}

std::string downloadVoiceEmbedding(const std::string& voice) {
    requireVoiceName(voice);
    const std::string remote =
        ModelRegistry::resolveModel(repository(), "voices/" + platform::percentEncodePathSegment(voice + ".json"));
    const std::string description = voice + " voice embedding JSON";
    std::string bytes;
    try {
        bytes = AssetDownloader::fetchData(remote, description, DownloadUtils::sharedSession(), logger());
    } catch (const std::exception& error) {
        throw TTSError::modelNotFound("Voice embedding JSON unavailable for " + voice + ": " + error.what());
    }
    logger().info("Downloaded voice embedding JSON for " + voice);
    return bytes;
}

void ensureVoiceEmbedding(const std::string& voice) {
    requireVoiceName(voice);
    const fs::path folder = kokoroFolder() / "voices";
    platform::createPrivateDirectories(folder);
    const fs::path destination = folder / (voice + ".json");
    if (fs::exists(destination)) return;
    const std::string bytes = downloadVoiceEmbedding(voice);
    AssetDownloader::defaultDataWriter(bytes, destination);
    logger().info("Voice embedding cached: " + voice);
}

}  // namespace sonavex::TtsResourceDownloader
