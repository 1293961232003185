// Helpers of the recogniser's tests: private copies of the generated
// transducer fixture sets and scripted audio for them.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavex/asr/AsrModels.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

namespace asrtest {

namespace fs = std::filesystem;

inline const char* folderOf(sonavex::AsrModelVersion version) {
    switch (version) {
        case sonavex::AsrModelVersion::v2: return "parakeet-tdt-0.6b-v2";
        case sonavex::AsrModelVersion::v3: return "parakeet-tdt-0.6b-v3";
        case sonavex::AsrModelVersion::tdtCtc110m: return "parakeet-tdt-ctc-110m";
    }
    return "";
}

// Copies the generated set of `version` into modelsFolder and returns its folder.
inline fs::path copyFixtureSet(sonavex::AsrModelVersion version, const fs::path& modelsFolder) {
    const fs::path target = modelsFolder / folderOf(version);
    fs::create_directories(target);
    fs::copy(wrenly_test::fixtureModelFolder(folderOf(version)), target,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return target;
}

// The fixture set of `version`, loaded from a copy that lives as long as the
// test program (a failed load may delete what it loads from).
// Loaded once per version and shared (the models are handles).
inline sonavex::AsrModels loadFixtureSet(sonavex::AsrModelVersion version) {
    static hubtest::ScratchFolder models;
    static std::map<sonavex::AsrModelVersion, sonavex::AsrModels> loaded;
    if (const auto found = loaded.find(version); found != loaded.end()) return found->second;
    const fs::path folder = copyFixtureSet(version, models.path());
    return loaded.emplace(version, sonavex::AsrModels::load(folder, std::nullopt, version)).first->second;
}

// `sampleCount` samples of silence with scripted frames at the given encoder
// frames (frame f covers samples 1280 f to 1280 f + 1279).
inline std::vector<float> scriptedSamples(std::size_t sampleCount,
                                          const std::map<std::size_t, wrenly_test::ScriptedFrame>& tokens) {
    std::vector<wrenly_test::ScriptedFrame> frames((sampleCount + wrenly_test::kSamplesPerFrame - 1) /
                                                   wrenly_test::kSamplesPerFrame);
    for (const auto& [frame, scripted] : tokens) frames.at(frame) = scripted;
    std::vector<float> audio = wrenly_test::scriptedAudio(frames);
    audio.resize(sampleCount);
    return audio;
}

// A mono 32-bit float WAV file: the scripted codes survive it exactly.
inline void writeFloatWav(const fs::path& path, const std::vector<float>& samples, int rate = 16000) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace asrtest
