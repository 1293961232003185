// The on-device engine's loader over the speech package: the version's models
// are fetched into the package's cache when missing, loaded, and bound to one
// recogniser that every transcription of the engine goes through.
#include "stt/SonavexRecognizer.h"

#include <stdexcept>

#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/AsrModels.h"

namespace rilo {

namespace {

class SonavexTranscriber final : public OnDeviceTranscriber {
public:
    explicit SonavexTranscriber(const sonavex::AsrModels& models) : manager_(sonavex::ASRConfig::defaultConfig()) {
        manager_.initialize(models);
    }

    std::string transcribe(const std::filesystem::path& audioFile) override {
        return manager_.transcribe(audioFile, sonavex::AudioSource::system).text;
    }

    std::string transcribe(std::span<const float> samples) override {
        return manager_.transcribe(samples, sonavex::AudioSource::system).text;
    }

private:
    sonavex::AsrManager manager_;
};

}  // namespace

std::unique_ptr<OnDeviceTranscriber> SonavexRecognizerLoader::load(const std::string& version) {
    const auto parsed = sonavex::asrModelVersionFromString(version);
    if (!parsed) throw std::invalid_argument("Unknown on-device model version: " + version);
    const auto folder = sonavex::AsrModels::download(std::nullopt, false, *parsed);
    const auto models = sonavex::AsrModels::load(folder, std::nullopt, *parsed);
    return std::make_unique<SonavexTranscriber>(models);
}

}  // namespace rilo
