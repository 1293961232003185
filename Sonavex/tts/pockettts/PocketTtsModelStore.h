// Everything PocketTts loads from disk for one manager: the four step models,
// the Mimi encoder for voice cloning, the constants with the tokenizer, the
// voice prompts fetched so far and the repository folder they came from.
// One mutex guards the fields; downloads run outside it so that other callers
// are served meanwhile, while model loading and cloning run inside it. What
// is loaded stays until the store is discarded.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTtsConstantsBundle.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class PocketTtsModelStore {
public:
    // An absent folder means the default cache root below the home folder.
    explicit PocketTtsModelStore(std::optional<std::filesystem::path> directory = std::nullopt);

    // Makes sure the repository is present and loads the four step models and
    // the constants. The store counts as loaded only when both are there: a
    // failed load stores nothing, so the next call tries again.
    void loadIfNeeded();

    [[nodiscard]] platform::MLModel condStep() const;
    [[nodiscard]] platform::MLModel flowlmStep() const;
    [[nodiscard]] platform::MLModel flowDecoder() const;
    [[nodiscard]] platform::MLModel mimiDecoder() const;
    // Once stored the constants are never replaced, so the reference stays
    // valid for the store's life; no synthesis copies the 16 MB table.
    [[nodiscard]] const PocketTtsConstantsBundle& constants() const;
    [[nodiscard]] std::filesystem::path repoDir() const;

    // The prompt of a voice id, from the cache or read (fetched when missing)
    // from the repository; cached under the id exactly as given.
    [[nodiscard]] PocketTtsVoiceData voiceData(const std::string& voice);

    // Makes sure the encoder is present and loads it once; records the
    // repository folder when it is not known yet.
    void loadMimiEncoderIfNeeded();
    [[nodiscard]] platform::MLModel mimiEncoder() const;
    // Whether the encoder folder is in the known repository; never downloads.
    [[nodiscard]] bool isMimiEncoderAvailable() const;

    // Voice cloning with the loaded encoder, from an audio file or from mono
    // 24000 Hz samples.
    [[nodiscard]] PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    [[nodiscard]] PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    // A streaming producer runs on for a moment after its stream is dropped,
    // owning what it uses. It holds a lease while it runs, and the owner of
    // the store waits for every lease to end before it goes.
    class ProducerLease {
    public:
        ProducerLease(ProducerLease&&) noexcept = default;
        ProducerLease& operator=(ProducerLease&&) noexcept = default;
        ~ProducerLease();

    private:
        friend class PocketTtsModelStore;
        struct Count;
        explicit ProducerLease(std::shared_ptr<Count> count) : count_(std::move(count)) {}
        std::shared_ptr<Count> count_;
    };
    [[nodiscard]] ProducerLease producerStarted();
    void waitForProducers() const;

private:
    struct StepModels {
        platform::MLModel condStep;
        platform::MLModel flowlmStep;
        platform::MLModel flowDecoder;
        platform::MLModel mimiDecoder;
    };

    // Loads models and constants from the repository folder under the lock
    // and stores them only when everything has loaded.
    void loadFromRepository(const std::filesystem::path& repository);
    void loadMimiEncoder(const std::filesystem::path& encoderFolder);
    [[nodiscard]] platform::MLModel requireModel(const std::optional<platform::MLModel>& model,
                                                 const char* missingText) const;

    AppLogger logger_{"com.sonavex.tts", "PocketTtsModelStore"};
    mutable std::mutex mutex_;
    std::shared_ptr<ProducerLease::Count> producers_;
    std::optional<platform::MLModel> condStepModel_;
    std::optional<platform::MLModel> flowlmStepModel_;
    std::optional<platform::MLModel> flowDecoderModel_;
    std::optional<platform::MLModel> mimiDecoderModel_;
    std::optional<platform::MLModel> mimiEncoderModel_;
    std::optional<PocketTtsConstantsBundle> constantsBundle_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
};

}  // namespace sonavex
