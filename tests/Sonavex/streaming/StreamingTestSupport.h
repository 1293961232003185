// Audio that tells the scripted end-of-utterance fixture models
// (tests/fixtures/models/eou_streaming.py) what each chunk says: a loud tone
// is a word chosen by its mel band, a faint one a murmur that yields nothing,
// and digital silence the end-of-utterance token. One segment per chunk shift.
#pragma once

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace streamingtest {

inline constexpr std::size_t shift320 = 5120;

inline std::filesystem::path eouModelFolder(const std::string& chunk = "320ms") {
    return wrenly_test::fixtureModelFolder("parakeet-eou-streaming") / chunk;
}

inline std::filesystem::path eouCasesFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-eou-streaming") / "cases";
}

// The word a tone of mel-band group `group` (0 to 7, sixteen bands each) yields.
inline std::string word(int group) {
    return "w" + std::to_string(16 + group);
}

// A frequency at the middle band of the group, from the front end's own filter bank.
inline double toneFrequency(int group) {
    static const sonavex::AudioMelSpectrogram mel;
    const auto& row = mel.getFilterbank()[static_cast<std::size_t>(group * 16 + 8)];
    std::size_t peak = 0;
    for (std::size_t k = 1; k < row.size(); ++k)
        if (row[k] > row[peak]) peak = k;
    return static_cast<double>(peak) * 16000.0 / 512.0;
}

struct Segment {
    enum class Kind { word, murmur, silence } kind = Kind::silence;
    int group = 0;
    static Segment spoken(int group) { return {Kind::word, group}; }
    static Segment murmur() { return {Kind::murmur, 0}; }
    static Segment silence() { return {}; }
};

inline void appendSegment(std::vector<float>& audio, Segment segment, std::size_t samples = shift320) {
    const std::size_t start = audio.size();
    audio.resize(start + samples, 0.0f);
    if (segment.kind == Segment::Kind::silence) return;
    const double frequency = segment.kind == Segment::Kind::word ? toneFrequency(segment.group) : 1000.0;
    const double amplitude = segment.kind == Segment::Kind::word ? 0.3 : 0.001;
    for (std::size_t i = 0; i < samples; ++i)
        audio[start + i] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 16000.0));
}

inline std::vector<float> scriptedAudio(std::span<const Segment> segments) {
    std::vector<float> audio;
    for (const auto& segment : segments) appendSegment(audio, segment);
    return audio;
}

inline platform::AudioPCMBuffer buffer16k(std::span<const float> samples) {
    return platform::AudioPCMBuffer::fromInterleaved(sonavex::AudioConverter::workingFormat, samples);
}

// Lines a recogniser logged, for its log observer.
class LogLines {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> containing(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : all())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace streamingtest
