// The detector on the published Silero VAD v5 network (converted at build
// time when scripts/install-deps could fetch it; skipped otherwise) and on real
// speech: espeak-ng sentences, trimmed by sox so their edges are known, between
// silence and pink noise. Whole recordings and streams must find each sentence
// within half a second of its edges: segment edges fall on 256 ms chunks and
// carry 100 ms of padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Sonavex/vad/VadManager.h"
#include "tests/Sonavex/vad/VadTestSupport.h"
#include "tests/audio/SpeechAudio.h"

namespace fs = std::filesystem;
using namespace sonavex;

namespace {

constexpr double kTolerance = 0.5;
constexpr int kRate = 16000;

fs::path realModelBase() {
    return wrenly_test::fixtureModelFolder("silero-vad-real");
}

bool realModelPresent() {
    return fs::exists(realModelBase() / "Models" / "silero-vad" / vadtest::modelFile / "model.pt");
}

#define SKIP_WITHOUT_REAL_MODEL() \
    if (!realModelPresent())      \
    GTEST_SKIP() << "no converted network under " << realModelBase() << " (scripts/install-deps fetches it)"

// libtorch's operators fan out to every core by default; on a busy machine the
// waiting threads make this small network ten to a hundred times slower. Its
// pool reads the variable once, at the first model run of the process.
[[maybe_unused]] const int oneModelThread = setenv("OMP_NUM_THREADS", "1", 0);

struct Voice {
    std::string name;
    int wordsPerMinute;
};

// One espeak-ng sentence at 16 kHz with sox's silence effect cutting what lies
// below -45 dB at both ends, so the sentence starts and ends at its edges.
std::vector<float> trimmedSentence(const fs::path& folder, const std::string& name, const std::string& text,
                                   const Voice& voice) {
    const fs::path raw = folder / (name + "-raw.wav");
    const fs::path trimmed = folder / (name + ".wav");
    testaudio::run(
        {"espeak-ng", "-v", voice.name, "-s", std::to_string(voice.wordsPerMinute), "-w", raw.string(), text});
    testaudio::run({"sox",     "-D", raw.string(), "-r",   std::to_string(kRate),
                    "-c",      "1",  "-b",         "16",   trimmed.string(),
                    "silence", "1",  "0.01",       "-45d", "reverse",
                    "silence", "1",  "0.01",       "-45d", "reverse"});
    return testaudio::readWav(trimmed).samples;
}

double rms(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples) sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// `seconds` of sox's pink noise (the same every run) scaled to an RMS of `dbfs`.
std::vector<float> pinkNoise(const fs::path& folder, double seconds, double dbfs) {
    const fs::path file = folder / "pink.wav";
    testaudio::run({"sox", "-D", "-R", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", file.string(), "synth",
                    std::to_string(seconds), "pinknoise", "vol", "0.5"});
    std::vector<float> noise = testaudio::readWav(file).samples;
    const double gain = std::pow(10.0, dbfs / 20.0) / rms(noise);
    for (float& sample : noise) sample = static_cast<float>(sample * gain);
    return noise;
}

struct Recording {
    std::vector<float> samples;
    std::vector<VadSegment> sentences;  // where each sentence lies, in seconds
};

// Three sentences: after 1 s of silence, then 1.5 s of silence, then 1.5 s of
// pink noise at -30 dBFS, and 2 s of silence at the end, long enough for the
// last sentence to end before the recording does.
Recording threeSentences(const fs::path& folder, const Voice& voice) {
    const std::vector<std::string> texts = {"Good morning, let us look at the budget.",
                                            "The second quarter closed above the plan.",
                                            "We will meet again on Thursday afternoon."};
    const std::vector<float> silence(static_cast<std::size_t>(1.5 * kRate), 0.0f);
    const std::vector<float> noise = pinkNoise(folder, 1.5, -30);
    Recording recording;
    recording.samples.assign(kRate, 0.0f);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 1) recording.samples.insert(recording.samples.end(), silence.begin(), silence.end());
        if (i == 2) recording.samples.insert(recording.samples.end(), noise.begin(), noise.end());
        const std::vector<float> sentence = trimmedSentence(folder, "sentence" + std::to_string(i), texts[i], voice);
        const double start = double(recording.samples.size()) / kRate;
        recording.samples.insert(recording.samples.end(), sentence.begin(), sentence.end());
        recording.sentences.push_back({start, double(recording.samples.size()) / kRate});
    }
    recording.samples.insert(recording.samples.end(), 2 * kRate, 0.0f);
    return recording;
}

// The recording under pink noise `snr` dB below the speech's own level.
void addNoise(const fs::path& folder, Recording& recording, double snr) {
    std::vector<float> speech;
    for (const VadSegment& sentence : recording.sentences) {
        const auto first = recording.samples.begin() + sentence.startSample();
        speech.insert(speech.end(), first, first + sentence.sampleCount());
    }
    const double speechDbfs = 20.0 * std::log10(rms(speech));
    const std::vector<float> noise =
        pinkNoise(folder, double(recording.samples.size()) / kRate + 0.1, speechDbfs - snr);
    for (std::size_t i = 0; i < recording.samples.size(); ++i) recording.samples[i] += noise[i];
}

// The stream's speech starts and ends as segments; speech still going at the
// end closes there.
std::vector<VadSegment> streamedSegments(VadManager& manager, std::span<const float> samples) {
    std::vector<VadSegment> segments;
    VadStreamState state = manager.makeStreamState();
    double openedAt = -1;
    for (std::size_t start = 0; start < samples.size(); start += VadManager::chunkSize) {
        const auto chunk = samples.subspan(start, std::min<std::size_t>(VadManager::chunkSize, samples.size() - start));
        const VadStreamResult result = manager.processStreamingChunk(chunk, state);
        state = result.state;
        if (!result.event) continue;
        const double time = double(result.event->sampleIndex) / kRate;
        if (result.event->isStart()) {
            openedAt = time;
        } else if (openedAt >= 0) {
            segments.push_back({openedAt, time});
            openedAt = -1;
        }
    }
    if (openedAt >= 0) segments.push_back({openedAt, double(samples.size()) / kRate});
    return segments;
}

void expectSegmentsNear(const std::vector<VadSegment>& found, const std::vector<VadSegment>& expected, double tolerance,
                        const std::string& what) {
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].startTime, expected[i].startTime, tolerance) << what << ", segment " << i;
        EXPECT_NEAR(found[i].endTime, expected[i].endTime, tolerance) << what << ", segment " << i;
    }
}

struct RecordingCase {
    const char* name;
    Voice voice;
    std::optional<double> snr;  // speech over noise throughout, in dB
};

}  // namespace

TEST(VadRealWeights, FindsEverySentenceWhereItIsOnWholeRecordingsAndStreams) {
    SKIP_WITHOUT_REAL_MODEL();
    const std::vector<RecordingCase> cases = {
        {"male voice", {"en-us+m3", 140}, std::nullopt},
        {"faster female voice", {"en-gb+f3", 180}, std::nullopt},
        {"under noise at +10 dB", {"en-us+m3", 140}, 10.0},
    };
    VadManager manager(VadConfig::defaultConfig(), realModelBase());
    for (const RecordingCase& recordingCase : cases) {
        testaudio::ScratchFolder folder;
        Recording recording = threeSentences(folder.path(), recordingCase.voice);
        if (recordingCase.snr) addNoise(folder.path(), recording, *recordingCase.snr);

        const std::vector<VadSegment> whole = manager.segmentSpeech(recording.samples);
        expectSegmentsNear(whole, recording.sentences, kTolerance, std::string(recordingCase.name) + ", whole");
        const std::vector<VadSegment> streamed = streamedSegments(manager, recording.samples);
        expectSegmentsNear(streamed, recording.sentences, kTolerance, std::string(recordingCase.name) + ", stream");
        expectSegmentsNear(streamed, whole, 1e-9, std::string(recordingCase.name) + ", stream against whole");
    }
}

TEST(VadRealWeights, SilenceAndNoiseAloneHoldNoSpeech) {
    SKIP_WITHOUT_REAL_MODEL();
    VadManager manager(VadConfig::defaultConfig(), realModelBase());
    testaudio::ScratchFolder folder;
    const std::vector<std::pair<const char*, std::vector<float>>> recordings = {
        {"silence", std::vector<float>(4 * kRate, 0.0f)},
        {"pink noise at -30 dBFS", pinkNoise(folder.path(), 4.0, -30)},
    };
    for (const auto& [name, samples] : recordings) {
        EXPECT_TRUE(manager.segmentSpeech(samples).empty()) << name;
        EXPECT_TRUE(streamedSegments(manager, samples).empty()) << name;
        for (const VadResult& result : manager.process(samples)) EXPECT_LT(result.probability, 0.5f) << name;
    }
}
