// The public face of PocketTts: initialise once, then speak a text with a
// named or cloned voice, whole, in detail, streamed or into a file, and make
// voice prompts from recordings. The manager owns one model store and binds
// it to the calling thread around each synthesis; its own lock is released
// before the synthesis runs, so several syntheses share the store at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "Sonavex/tts/pockettts/PocketTtsStreaming.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"

namespace sonavex {

class PocketTtsModelStore;

class PocketTtsManager {
public:
    // An absent folder means the store's default cache location.
    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              std::optional<std::filesystem::path> directory = std::nullopt);
    // Waits for the producers of dropped streams, which end after at most
    // one model call each.
    ~PocketTtsManager();

    [[nodiscard]] bool isAvailable() const;
    // Downloads what is missing and loads the models once; may be called again.
    void initialize();

    [[nodiscard]] std::vector<std::uint8_t> synthesize(std::string_view text,
                                                       const std::optional<std::string>& voice = std::nullopt,
                                                       float temperature = PocketTtsConstants::temperature,
                                                       bool deEss = true);
    [[nodiscard]] std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                       float temperature = PocketTtsConstants::temperature,
                                                       bool deEss = true);
    [[nodiscard]] PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        std::string_view text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool deEss = true);
    [[nodiscard]] PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        std::string_view text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature);
    [[nodiscard]] PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        std::string_view text, const PocketTtsVoiceData& voiceData,
        float temperature = PocketTtsConstants::temperature);
    // The file is replaced only once the audio is ready: a failing call
    // leaves an existing file as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true);

    // Not validated; calls already running keep their voice.
    void setDefaultVoice(std::string voice);
    // The store keeps its models, so a later initialize() is quick.
    void cleanup();

    // Cloning works whether or not the manager is initialised.
    [[nodiscard]] bool isVoiceCloningAvailable() const;
    [[nodiscard]] PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    [[nodiscard]] PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    [[nodiscard]] PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                      const std::filesystem::path& file);
    [[nodiscard]] PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

private:
    // Fails when not initialised; otherwise the store to bind.
    [[nodiscard]] std::shared_ptr<PocketTtsModelStore> storeForSynthesis(std::string_view text) const;
    [[nodiscard]] std::string resolveVoice(const std::optional<std::string>& voice) const;

    AppLogger logger_{"PocketTtsManager"};
    mutable std::mutex mutex_;
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace sonavex
