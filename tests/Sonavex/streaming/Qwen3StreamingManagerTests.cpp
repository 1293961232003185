// The decoder-language-model streaming wrapper over a scripted recogniser:
// when it transcribes, what it hands over, the cut to the newest audio and
// the end of a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavex/streaming/Qwen3StreamingManager.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/streaming/Qwen3AsrTestSupport.h"

using sonavex::Qwen3AsrManager;
using sonavex::Qwen3StreamingConfig;
using sonavex::Qwen3StreamingManager;
using sonavex::Qwen3StreamingResult;

namespace {

// Answers "heard <samples>" (or `reply`) for each call, or fails while `failing` is set.
class ScriptedRecogniser : public Qwen3AsrManager {
public:
    struct Call {
        std::size_t samples;
        std::optional<std::string> language;
        std::int64_t maxNewTokens;
    };

    using Qwen3AsrManager::transcribe;
    std::string transcribe(std::span<const float> audioSamples, const std::optional<std::string>& language,
                           std::int64_t maxNewTokens) override {
        calls.push_back({audioSamples.size(), language, maxNewTokens});
        if (failing) throw std::runtime_error("recogniser failed");
        return reply.value_or("heard " + std::to_string(audioSamples.size()));
    }

    std::vector<Call> calls;
    bool failing = false;
    std::optional<std::string> reply;
};

std::vector<float> seconds(double duration) {
    return std::vector<float>(static_cast<std::size_t>(duration * 16000), 0.25f);
}

struct Stream {
    explicit Stream(Qwen3StreamingConfig config = {}) : manager(recogniser, config) {}
    std::shared_ptr<ScriptedRecogniser> recogniser = std::make_shared<ScriptedRecogniser>();
    Qwen3StreamingManager manager;
};

}  // namespace

TEST(Qwen3StreamingManager, TranscribesOnceEnoughAudioHasBuiltUp) {
    Stream stream;
    EXPECT_EQ(stream.manager.addAudio(seconds(0.5)), std::nullopt);
    EXPECT_EQ(stream.manager.addAudio(seconds(0.5)), std::nullopt);
    EXPECT_EQ(stream.manager.addAudio(seconds(1.0)), (Qwen3StreamingResult{"heard 32000", 2.0, false}));
    ASSERT_EQ(stream.recogniser->calls.size(), 1u);
    EXPECT_EQ(stream.recogniser->calls[0].language, std::nullopt);
    EXPECT_EQ(stream.recogniser->calls[0].maxNewTokens, 512);

    EXPECT_EQ(stream.manager.addAudio(seconds(1.0)), std::nullopt);
    EXPECT_EQ(stream.manager.addAudio(std::vector<float>(15999, 0.1f)), std::nullopt);
    EXPECT_EQ(stream.manager.addAudio(std::vector<float>(1, 0.1f)), (Qwen3StreamingResult{"heard 64000", 4.0, false}));
    EXPECT_EQ(stream.manager.currentTranscript(), "heard 64000");
}

TEST(Qwen3StreamingManager, CutsTheBufferToItsNewestSecondsBeforeTranscribing) {
    Stream stream;
    LogCapture log("Qwen3StreamingManager");
    EXPECT_EQ(stream.manager.addAudio(seconds(31.0)), (Qwen3StreamingResult{"heard 480000", 30.0, false}));
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "Trimmed 16000 samples to stay under 30.000000s limit"));
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "Streaming update: 30.0s audio -> \"heard 480000...\""));

    EXPECT_EQ(stream.manager.addAudio(seconds(1.5)), std::nullopt);
    EXPECT_DOUBLE_EQ(stream.manager.currentAudioDuration(), 31.5);
}

TEST(Qwen3StreamingManager, LogsTheFirstFiftyCharactersOfAnUpdate) {
    Stream stream;
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "\u00e9";
    stream.recogniser->reply = accents;
    LogCapture log("Qwen3StreamingManager");
    (void)stream.manager.addAudio(seconds(2.0));
    EXPECT_TRUE(log.contains("Streaming update: 2.0s audio -> \"" + accents.substr(0, 100) + "...\""));
}

TEST(Qwen3StreamingManager, FinishTranscribesOnlyWhatIsNewAndLongEnough) {
    {
        Stream fresh;
        EXPECT_EQ(fresh.manager.finish(), (Qwen3StreamingResult{"", 0.0, true}));
        EXPECT_TRUE(fresh.recogniser->calls.empty());
    }
    {
        Stream justTranscribed;
        (void)justTranscribed.manager.addAudio(seconds(2.0));
        EXPECT_EQ(justTranscribed.manager.finish(), (Qwen3StreamingResult{"heard 32000", 2.0, true}));
        EXPECT_EQ(justTranscribed.recogniser->calls.size(), 1u);
    }
    {
        Stream tooShort;
        (void)tooShort.manager.addAudio(seconds(0.6));
        EXPECT_EQ(tooShort.manager.finish(), (Qwen3StreamingResult{"", 0.6, true}));
        EXPECT_TRUE(tooShort.recogniser->calls.empty());
    }
    {
        Stream uncut(Qwen3StreamingConfig{1.0, 2.0, 2.0, std::nullopt});
        LogCapture log("Qwen3StreamingManager");
        (void)uncut.manager.addAudio(seconds(1.5));
        EXPECT_EQ(uncut.manager.finish(), (Qwen3StreamingResult{"heard 24000", 1.5, true}));
        EXPECT_TRUE(log.contains(AppLogger::Level::info, "Streaming finished: 1.5s audio"));
        EXPECT_EQ(uncut.manager.currentTranscript(), "");
        EXPECT_EQ(uncut.manager.currentAudioDuration(), 0.0);
        (void)uncut.manager.addAudio(seconds(2.0));
        (void)uncut.manager.addAudio(seconds(1.0));
        EXPECT_EQ(uncut.manager.finish(), (Qwen3StreamingResult{"heard 48000", 3.0, true}));
    }
}

TEST(Qwen3StreamingManager, AFailureKeepsTheAudioSoTheNextCallTriesAgain) {
    Stream stream;
    (void)stream.manager.addAudio(seconds(2.0));
    stream.recogniser->failing = true;
    (void)stream.manager.addAudio(seconds(1.0));
    EXPECT_THROW((void)stream.manager.addAudio(seconds(1.0)), std::runtime_error);
    EXPECT_EQ(stream.manager.currentTranscript(), "heard 32000");
    EXPECT_THROW((void)stream.manager.finish(), std::runtime_error);
    EXPECT_DOUBLE_EQ(stream.manager.currentAudioDuration(), 4.0);
    EXPECT_EQ(stream.manager.currentTranscript(), "heard 32000");

    stream.recogniser->failing = false;
    EXPECT_EQ(stream.manager.addAudio(std::vector<float>(16, 0.1f)),
              (Qwen3StreamingResult{"heard 64016", 4.001, false}));
}

TEST(Qwen3StreamingManager, AsksForTheConfiguredLanguageByItsEnglishName) {
    Stream stream;
    stream.manager.configure({1.0, 2.0, 30.0, sonavex::Qwen3AsrConfig::Language::german});
    (void)stream.manager.addAudio(seconds(2.0));
    ASSERT_EQ(stream.recogniser->calls.size(), 1u);
    EXPECT_EQ(stream.recogniser->calls[0].language, "German");
}

TEST(Qwen3StreamingManager, RefusesDurationsThatCannotBeCountedInSamples) {
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Qwen3StreamingConfig> refused{
        {infinity, 2.0, 30.0, std::nullopt}, {1.0, nan, 30.0, std::nullopt},  {1.0, 2.0, -1.0, std::nullopt},
        {-0.5, 2.0, 30.0, std::nullopt},     {1.0, 2.0, 1e300, std::nullopt}, {1.0, 2.0, 6e14, std::nullopt},
    };
    for (const auto& config : refused) {
        EXPECT_THROW(Qwen3StreamingManager(std::make_shared<ScriptedRecogniser>(), config), std::invalid_argument)
            << config.maxAudioSeconds;
        Stream stream;
        (void)stream.manager.addAudio(seconds(0.5));
        EXPECT_THROW(stream.manager.configure(config), std::invalid_argument);
        EXPECT_EQ(stream.manager.config(), Qwen3StreamingConfig{});
        EXPECT_DOUBLE_EQ(stream.manager.currentAudioDuration(), 0.5);
    }
}

TEST(Qwen3StreamingManager, RefusesSettingsWhoseFinishWouldOverflowTheDecoderCache) {
    // finish() hands over up to maxAudioSeconds plus one sample short of a
    // chunk, uncut. With 30 s kept, 8.17 s (7.57 s with a language's
    // instruction) is the longest chunk whose prompt still leaves the
    // 512-token cache room for a generated token.
    hubtest::ScratchFolder scratch;
    qwen3test::makeModelFolder(scratch.path());
    const auto recogniser = std::make_shared<Qwen3AsrManager>();
    recogniser->loadModels(scratch.path(), platform::MLComputeUnits::cpuOnly);
    const struct {
        std::optional<sonavex::Qwen3AsrConfig::Language> language;
        double longestChunk;
    } cases[] = {{std::nullopt, 8.17}, {sonavex::Qwen3AsrConfig::Language::english, 7.57}};
    for (const auto& limit : cases) {
        SCOPED_TRACE(limit.longestChunk);
        const Qwen3StreamingConfig overflowing{1.0, std::nextafter(limit.longestChunk, 100.0), 30.0, limit.language};
        EXPECT_THROW(Qwen3StreamingManager(recogniser, overflowing), std::invalid_argument);
        Qwen3StreamingManager manager(recogniser);
        EXPECT_THROW(manager.configure(overflowing), std::invalid_argument);

        manager.configure({1.0, limit.longestChunk, 30.0, limit.language});
        ASSERT_NE(manager.addAudio(seconds(30.0)), std::nullopt);
        const auto pending = static_cast<std::size_t>(std::ceil(limit.longestChunk * 16000)) - 1;
        EXPECT_EQ(manager.addAudio(std::vector<float>(pending, 0.25f)), std::nullopt);
        Qwen3StreamingResult result;
        EXPECT_NO_THROW(result = manager.finish());
        EXPECT_TRUE(result.isFinal);
        EXPECT_DOUBLE_EQ(result.audioDuration, static_cast<double>(480000 + pending) / 16000);
    }
}
