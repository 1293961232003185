// The two batch engines: the recording's WAV file, the platform engine's
// answers to what the recogniser reports, the on-device engine's set-up
// states, and a real transcription of espeak-ng speech.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>

#include "audio/RecordingBytes.h"
#include "core/RiloError.h"
#include "stt/AppleSpeechEngine.h"
#include "stt/ParakeetEngine.h"
#include "stt/RecordingWav.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/audio/TestHome.h"
#include "tests/stt/FakeRecognizer.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;
namespace fs = std::filesystem;

namespace {

const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new testaudio::ScratchHome);

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::int16_t i16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
}

RecordingBytes recordingOf(const std::vector<float>& samples) {
    RecordingBytes bytes;
    appendSamples(bytes, samples);
    return bytes;
}

// A private temporary folder for the engines' WAV files.
class TemporaryFolder {
public:
    TemporaryFolder() { environment_.set("TMPDIR", folder_.path().string()); }
    [[nodiscard]] std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) found.push_back(entry.path());
        return found;
    }
    [[nodiscard]] const fs::path& path() const { return folder_.path(); }

private:
    testaudio::ScratchFolder folder_;
    ScopedEnvironment environment_;
};

}  // namespace

TEST(RecordingWav, WritesCanonical16BitMonoPcmWithTruncatedSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples = {1.0f, 0.5f, -1.0f, -2.0f, 2.0f, nan, 0.0f, -0.5f};
    const std::vector<std::int16_t> expected = {32767, 16383, -32767, -32767, 32767, 32767, 0, -16383};
    const auto file = recordingWavData(samples, 16000);

    ASSERT_EQ(file.size(), 44u + 2 * samples.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(u32(file, 4), 36u + 2 * samples.size());
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(file, 16), 16u);
    EXPECT_EQ(u32(file, 20), 1u | 1u << 16);  // integer PCM, one channel
    EXPECT_EQ(u32(file, 24), 16000u);
    EXPECT_EQ(u32(file, 28), 32000u);
    EXPECT_EQ(u32(file, 32), 2u | 16u << 16);  // block align 2, 16 bits
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(u32(file, 40), 2 * samples.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(i16(file, 44 + 2 * i), expected[i]) << "sample " << i;

    const auto empty = recordingWavData({}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(u32(empty, 40), 0u);

    EXPECT_THROW((void)recordingWavData(samples, std::int64_t{1} << 31), std::invalid_argument);
    EXPECT_THROW((void)recordingWavData(samples, -1), std::invalid_argument);
}

TEST(AppleSpeechEngine, TranscribingBeforeSetupFailsWithoutWritingAFile) {
    TemporaryFolder temporary;
    AppleSpeechEngine engine(factoryOf(std::make_shared<FakeRecognizer>()));
    try {
        (void)engine.transcribe(recordingOf({0.1f}), 16000);
        FAIL() << "expected modelNotLoaded";
    } catch (const RiloError& error) {
        EXPECT_EQ(error.kind(), RiloError::Kind::modelNotLoaded);
        EXPECT_STREQ(error.what(), "Model is not loaded. Please wait for initialization.");
    }
    EXPECT_TRUE(temporary.files().empty());
}

TEST(AppleSpeechEngine, SetupSettlesAvailabilityAndAuthorization) {
    using Status = platform::SpeechAuthorizationStatus;
    struct Case {
        bool available;
        Status status;
        std::optional<Status> answer;
        bool ready;
    };
    for (const Case& c : {Case{true, Status::authorized, {}, true}, Case{true, Status::denied, {}, false},
                          Case{true, Status::restricted, {}, false}, Case{false, Status::authorized, {}, false},
                          Case{true, Status::notDetermined, Status::authorized, true},
                          Case{true, Status::notDetermined, Status::denied, false},
                          Case{true, Status::notDetermined, std::nullopt, false}}) {
        auto recognizer = std::make_shared<FakeRecognizer>();
        recognizer->available = c.available;
        recognizer->status = c.status;
        recognizer->answer = c.answer;
        AppleSpeechEngine engine(factoryOf(recognizer), std::chrono::milliseconds(50));
        EXPECT_EQ(engine.setup(), c.ready) << static_cast<int>(c.status) << " available " << c.available;
        EXPECT_EQ(engine.isLoaded.get(), c.ready);
    }
}

TEST(AppleSpeechEngine, SetLanguageNeedsARecognizerAndKeepsTheOldOneOtherwise) {
    auto recognizer = std::make_shared<FakeRecognizer>();
    AppleSpeechEngine engine(factoryOf(recognizer));
    ASSERT_TRUE(engine.setup());
    EXPECT_FALSE(engine.setLanguage("fr-FR"));
    EXPECT_EQ(engine.currentLanguage.get(), "en-US");
    recognizer->fileScript = [](const auto&, const auto& handler) {
        handler(platform::SpeechRecognitionResult{"still here", true}, std::nullopt);
    };
    EXPECT_EQ(engine.transcribe(recordingOf({0.1f}), 16000), "still here");
    EXPECT_TRUE(engine.setLanguage("en-GB"));
    EXPECT_EQ(engine.currentLanguage.get(), "en-GB");
    EXPECT_EQ(AppleSpeechEngine::supportedLanguages.size(), 18u);
    EXPECT_STREQ(AppleSpeechEngine::supportedLanguages[6].name, "Portuguese (Brazil)");
}

TEST(AppleSpeechEngine, TurnsTheRecognizersReportsIntoTextOrErrors) {
    using Result = std::optional<platform::SpeechRecognitionResult>;
    using Error = std::optional<platform::SpeechRecognitionError>;
    struct Case {
        std::vector<std::pair<Result, Error>> reports;
        std::optional<std::string> text;  // none: throws transcriptionFailed
        std::string failure;
    };
    const auto result = [](std::string text, bool isFinal) {
        return Result(platform::SpeechRecognitionResult{text, isFinal});
    };
    const auto error = [](long code, std::string description) {
        return Error(platform::SpeechRecognitionError(code, description));
    };
    const std::vector<Case> cases = {
        {{{result("  hello world ", true), {}}}, "  hello world ", ""},
        {{{result("hel", false), {}}, {result("hello", true), {}}, {result("ignored", true), {}}}, "hello", ""},
        {{{{}, error(1110, "Something")}}, "", ""},
        {{{result("half", false), error(1107, "Something")}}, "half", ""},
        {{{{}, error(5, "No Speech detected")}}, "", ""},
        {{{result("so far", false), error(216, "Recognition request was Canceled")}}, "so far", ""},
        {{{result("partial text", false), error(3, "The server broke")}}, "partial text", ""},
        {{{{}, error(3, "The server broke")}}, std::nullopt, "Transcription failed: The server broke"},
    };
    TemporaryFolder temporary;
    auto recognizer = std::make_shared<FakeRecognizer>();
    AppleSpeechEngine engine(factoryOf(recognizer));
    ASSERT_TRUE(engine.setup());
    const std::vector<float> samples = {0.25f, -0.25f, 1.0f};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> written;
        fs::path seen;
        recognizer->fileScript = [&](const platform::SpeechURLRecognitionRequest& request, const auto& handler) {
            EXPECT_FALSE(request.shouldReportPartialResults);
            EXPECT_FALSE(request.requiresOnDeviceRecognition);
            seen = request.url;
            written = readFile(request.url);
            struct stat info {};
            EXPECT_EQ(::stat(request.url.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            for (const auto& [r, e] : c.reports) handler(r, e);
        };
        auto bytes = recordingOf(samples);
        bytes.push_back(7);  // a stray byte that makes no whole float
        if (c.text) {
            EXPECT_EQ(engine.transcribe(bytes, 16000), *c.text);
        } else {
            try {
                (void)engine.transcribe(bytes, 16000);
                ADD_FAILURE() << "expected a failure";
            } catch (const RiloError& failure) {
                EXPECT_EQ(failure.kind(), RiloError::Kind::transcriptionFailed);
                EXPECT_EQ(failure.what(), c.failure);
            }
        }
        EXPECT_EQ(seen.parent_path(), temporary.path());
        EXPECT_TRUE(std::regex_match(
            seen.filename().string(),
            std::regex("rilo_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.wav")))
            << seen;
        EXPECT_EQ(written, recordingWavData(samples, 16000));
        EXPECT_TRUE(temporary.files().empty()) << "the temporary file is removed";
    }
}

TEST(AppleSpeechEngine, TranscribesSpeechAndReturnsNothingForSilence) {
    testaudio::ScratchFolder folder;
    const auto speech = testaudio::readWav(
        testaudio::makeSpeech(folder.path(), "dictation", "please schedule a meeting with the design team tomorrow"));
    TemporaryFolder temporary;  // after the speech tools, which leave files of their own there
    AppleSpeechEngine engine;
    ASSERT_TRUE(engine.setup());
    ASSERT_TRUE(engine.isLoaded.get());

    const std::string text = engine.transcribe(recordingOf(speech.samples), 16000);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << text;
    EXPECT_EQ(engine.transcribe(recordingOf(std::vector<float>(24000, 0.0f)), 16000), "");
    for (const auto& file : temporary.files()) ADD_FAILURE() << "left behind: " << file;

    std::ifstream log(testaudio::ScratchHome::debugLog());
    const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("[SpeechEngine] transcribed OK: \""), std::string::npos) << lines;
    EXPECT_NE(lines.find("[SpeechEngine] silence/cancelled — partial=\"\"\n"), std::string::npos) << lines;
}

namespace {

class FakeTranscriber : public OnDeviceTranscriber {
public:
    std::function<std::string(const fs::path&)> onFile;
    std::string transcribe(const fs::path& audioFile) override { return onFile(audioFile); }
    std::string transcribe(std::span<const float> samples) override {
        return std::to_string(samples.size()) + " samples";
    }
};

class FakeLoader : public OnDeviceRecognizerLoader {
public:
    std::vector<std::string> failures;  // thrown by the next loads, in order
    std::vector<std::string> versions;
    FakeTranscriber* last = nullptr;
    std::unique_ptr<OnDeviceTranscriber> load(const std::string& version) override {
        versions.push_back(version);
        if (!failures.empty()) {
            const std::string failure = failures.front();
            failures.erase(failures.begin());
            throw std::runtime_error(failure);
        }
        auto transcriber = std::make_unique<FakeTranscriber>();
        last = transcriber.get();
        return transcriber;
    }
};

}  // namespace

TEST(ParakeetEngine, SetupPublishesItsProgressAndMayBeRetried) {
    auto loader = std::make_shared<FakeLoader>();
    loader->failures = {"The network connection was lost."};
    ParakeetEngine engine(loader);
    std::vector<std::string> progress;
    auto subscription = engine.downloadProgress.subscribe([&](const std::string& text) { progress.push_back(text); });

    EXPECT_FALSE(engine.setup());
    EXPECT_FALSE(engine.isLoaded.get());
    EXPECT_FALSE(engine.isDownloading.get());
    EXPECT_TRUE(engine.setup());
    EXPECT_TRUE(engine.isLoaded.get());
    EXPECT_FALSE(engine.isDownloading.get());
    EXPECT_EQ(progress, (std::vector<std::string>{"", "Downloading Parakeet model (~400 MB on first run)…",
                                                  "Model load failed: The network connection was lost.",
                                                  "Downloading Parakeet model (~400 MB on first run)…", "Ready"}));
    EXPECT_EQ(loader->versions, (std::vector<std::string>{"v3", "v3"}));

    loader->failures = {"disk full"};
    EXPECT_FALSE(engine.setup("v2"));
    EXPECT_TRUE(engine.isLoaded.get()) << "a loaded engine stays loaded";
    EXPECT_EQ(engine.transcribeSamples(std::vector<float>(5)), "5 samples") << "the earlier recogniser is kept";
}

TEST(ParakeetEngine, TranscribesThroughATemporaryWavFileThatIsAlwaysRemoved) {
    TemporaryFolder temporary;
    auto loader = std::make_shared<FakeLoader>();
    ParakeetEngine engine(loader);
    for (auto call : {+[](ParakeetEngine& e) { (void)e.transcribe(RecordingBytes(8), 16000); },
                      +[](ParakeetEngine& e) { (void)e.transcribeSamples(std::vector<float>(3)); }}) {
        try {
            call(engine);
            ADD_FAILURE() << "expected modelNotLoaded";
        } catch (const RiloError& error) {
            EXPECT_EQ(error.kind(), RiloError::Kind::modelNotLoaded);
        }
    }
    ASSERT_TRUE(engine.setup());

    std::vector<float> samples(16000, 0.5f);
    auto bytes = recordingOf(samples);
    bytes.insert(bytes.end(), {1, 2});  // 64002 bytes: still 16000 samples in the file
    fs::path seen;
    loader->last->onFile = [&](const fs::path& file) {
        seen = file;
        EXPECT_EQ(readFile(file), recordingWavData(samples, 16000));
        return std::string("recognised words");
    };
    EXPECT_EQ(engine.transcribe(bytes, 16000), "recognised words");
    EXPECT_EQ(seen.parent_path(), temporary.path());
    EXPECT_EQ(seen.filename().string().rfind("wrenly_parakeet_", 0), 0u) << seen;
    EXPECT_EQ(seen.extension(), ".wav");

    loader->last->onFile = [](const fs::path&) -> std::string { throw std::runtime_error("decoder exploded"); };
    EXPECT_THROW((void)engine.transcribe(bytes, 16000), std::runtime_error);
    EXPECT_TRUE(temporary.files().empty());
}
