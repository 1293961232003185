// What the on-device batch engine needs of the speech package's transducer
// recogniser: a loader that fetches (or finds cached), loads and initialises
// a model version, and the initialised recogniser it returns. The speech
// package's recogniser and model set are adapted to this interface; tests
// hand the engine a fake.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace rilo {

// An initialised recogniser bound to its loaded models. Transcriptions use the
// decoder state of the system-audio source and return the recognised text.
class OnDeviceTranscriber {
public:
    virtual ~OnDeviceTranscriber() = default;
    // Reads an audio file and converts it to 16 kHz mono itself.
    [[nodiscard]] virtual std::string transcribe(const std::filesystem::path& audioFile) = 0;
    // 16 kHz mono samples.
    [[nodiscard]] virtual std::string transcribe(std::span<const float> samples) = 0;
};

class OnDeviceRecognizerLoader {
public:
    virtual ~OnDeviceRecognizerLoader() = default;
    // Downloads the version's models into the package's cache when missing,
    // loads them with the default compute units and initialises a recogniser
    // with the default settings. `version` is the version's textual form ("v3").
    // Throws the package's errors.
    [[nodiscard]] virtual std::unique_ptr<OnDeviceTranscriber> load(const std::string& version) = 0;
};

}  // namespace rilo
