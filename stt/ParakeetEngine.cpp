// The on-device batch engine's set-up with its status texts, and its
// transcriptions through a temporary WAV file with the real-time factor logged.
#include "stt/ParakeetEngine.h"

#include <chrono>
#include <cstdio>

#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "core/RiloError.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "stt/RecordingWav.h"
#include "stt/TextSnippets.h"

namespace rilo {

namespace {

constexpr std::string_view category = "ParakeetEngine";

void log(platform::LogLevel level, const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, level, text);
}

std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ParakeetEngine::ParakeetEngine(std::shared_ptr<OnDeviceRecognizerLoader> loader) : loader_(std::move(loader)) {}

std::shared_ptr<OnDeviceTranscriber> ParakeetEngine::manager() const {
    std::lock_guard lock(mutex_);
    return asrManager_;
}

bool ParakeetEngine::setup(const std::string& version) {
    log(platform::LogLevel::info, "setup() — loading Parakeet TDT " + version);
    isDownloading = true;
    downloadProgress = std::string(downloadingText);
    try {
        if (!loader_) throw std::runtime_error("no on-device recogniser is available");
        std::shared_ptr<OnDeviceTranscriber> loaded = loader_->load(version);
        {
            std::lock_guard lock(mutex_);
            asrManager_ = std::move(loaded);
        }
    } catch (const std::exception& error) {
        log(platform::LogLevel::error, std::string("Parakeet setup failed: ") + error.what());
        isDownloading = false;
        downloadProgress = std::string(failedPrefix) + error.what();
        return false;
    }
    isLoaded = true;
    isDownloading = false;
    downloadProgress = std::string(readyText);
    log(platform::LogLevel::info, "Parakeet TDT loaded successfully");
    return true;
}

std::string ParakeetEngine::transcribe(std::span<const std::uint8_t> audioData, int sampleRate) {
    const auto recognizer = manager();
    if (!recognizer) throw RiloError::modelNotLoaded();

    // Created exclusively, private to the user, and removed on every way out.
    platform::TemporaryFile file("wrenly_parakeet_", ".wav");
    writeWAV(audioData, sampleRate, file.descriptor());
    file.close();

    const double duration =
        sampleRate > 0 ? static_cast<double>(audioData.size() / 4) / static_cast<double>(sampleRate) : 0.0;
    log(platform::LogLevel::info,
        "transcribe: " + std::to_string(audioData.size()) + " bytes, " + fixed("%.1f", duration) + "s audio");

    const auto start = std::chrono::steady_clock::now();
    std::string text = recognizer->transcribe(file.path());
    const double elapsed = secondsSince(start);
    log(platform::LogLevel::info, "transcribe: \"" + prefixCharacters(text, 100) + "\" in " + fixed("%.2f", elapsed) +
                                      "s (" + fixed("%.0f", duration / elapsed) + "x real-time)");
    return text;
}

std::string ParakeetEngine::transcribeSamples(std::span<const float> samples) {
    const auto recognizer = manager();
    if (!recognizer) throw RiloError::modelNotLoaded();
    const auto start = std::chrono::steady_clock::now();
    std::string text = recognizer->transcribe(samples);
    log(platform::LogLevel::info, "transcribeSamples: " + std::to_string(samples.size()) + " samples → \"" +
                                      prefixCharacters(text, 80) + "\" in " + fixed("%.2f", secondsSince(start)) + "s");
    return text;
}

}  // namespace rilo
