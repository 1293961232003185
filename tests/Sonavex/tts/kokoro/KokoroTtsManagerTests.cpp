#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Sonavex/shared/AudioWAV.h"
#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesis.h"
#include "Sonavex/tts/kokoro/KokoroTtsManager.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"
#include "tests/support/ScopeExit.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using Variant = ModelNames::TTS::Variant;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::uint32_t readLE(const std::vector<std::uint8_t>& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}

TEST(KokoroVoiceChoice, SpeakerIdsBlankVoicesAndTrimming) {
    const KokoroTtsManager manager("  \n", 0);
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
    struct Case {
        std::optional<std::string> voice;
        std::int64_t speaker;
        const char* expected;
    };
    const KokoroTtsManager custom("bf_emma", 0);
    for (const Case& c :
         {Case{std::nullopt, 0, "bf_emma"}, Case{std::nullopt, 3, "af_heart"}, Case{std::nullopt, 54, "af_alloy"},
          Case{std::nullopt, -1, "af_aoede"}, Case{std::nullopt, 107, "zm_yunyang"},
          Case{std::string(" af_bella\n"), 9, "af_bella"}, Case{std::string("   "), 3, "af_heart"},
          Case{std::string("not_a_voice"), 0, "not_a_voice"}}) {
        EXPECT_EQ(custom.resolveVoice(c.voice, c.speaker), c.expected) << c.speaker;
    }
    // The most negative id reads like its neighbour one further on, without overflow.
    const auto lowest = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(custom.resolveVoice(std::nullopt, lowest),
              std::string(TtsConstants::availableVoices[(static_cast<std::uint64_t>(1) << 63) % 54]));
}

class KokoroTtsManagerTest : public ttstest::KokoroHubTest {
protected:
    hubtest::ScopedEnvironment ci{"CI", "1"};

    void publish(const std::string& set = "kokoro") {
        ttstest::publishKokoro(hub, set);
        ttstest::publishKokoroResources(hub);
        hub.addFile(ttstest::kokoroRepository, "voices/bf_emma.json", ttstest::kokoroVoiceFile());
    }

    std::size_t requestsFor(const std::string& suffix) const {
        const auto all = hub.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& request) {
            return request.path.size() >= suffix.size() &&
                   request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
        }));
    }
};

TEST_F(KokoroTtsManagerTest, SpeaksTextAsA24kHzWavAndFetchesEachVoiceOnce) {
    publish();
    KokoroTtsManager manager("af_heart", 0, std::nullopt, std::make_shared<KokoroModelCache>());
    EXPECT_THROW((void)manager.synthesize("Hello world."), TTSError);
    manager.initialize(TtsModels(TtsModels::ModelMap{}), std::nullopt);  // no models: both variants download
    EXPECT_TRUE(fs::exists(kokoroFolder() / "kokoro_21_5s.mlmodelc"));
    EXPECT_TRUE(fs::exists(kokoroFolder() / "kokoro_21_15s.mlmodelc"));
    ASSERT_TRUE(manager.isAvailable());

    const auto result = manager.synthesizeDetailed("Hello world.", std::nullopt, 1.0f, 0);
    const auto& wav = result.audio;
    ASSERT_GT(wav.size(), 44U);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(readLE(wav, 22, 2), 1U);      // mono
    EXPECT_EQ(readLE(wav, 24, 4), 24000U);  // rate
    EXPECT_EQ(readLE(wav, 34, 2), 16U);     // bits
    EXPECT_EQ(readLE(wav, 40, 4), wav.size() - 44);
    ASSERT_FALSE(result.chunks.empty());
    ASSERT_TRUE(result.diagnostics);
    EXPECT_EQ(result.diagnostics->outputWavBytes, static_cast<std::int64_t>(wav.size()));

    // A British voice is fetched once over two syntheses; a warmed-up call asks the hub nothing.
    (void)manager.synthesize("Hello world.", std::string("bf_emma"));
    (void)manager.synthesize("Hello world.", std::string("bf_emma"));
    EXPECT_EQ(requestsFor("voices/bf_emma.json"), 1U);
    const std::size_t before = hub.requestCount();
    (void)manager.synthesize("Hello world.");
    EXPECT_EQ(hub.requestCount(), before);

    // A voice the hub lacks, or a name that is no voice id, leaves the defaults alone.
    EXPECT_THROW(manager.setDefaultVoice("af_missing", 5), TTSError);
    EXPECT_THROW(manager.setDefaultVoice("../../etc", 5), TTSError);
    EXPECT_THROW((void)manager.synthesize("Hello.", std::string("../x")), TTSError);
    EXPECT_EQ(manager.defaultVoice(), "af_heart");
    EXPECT_EQ(manager.defaultSpeakerId(), 0);
    try {
        (void)manager.synthesize(std::string("Hello \xff world"));
        FAIL();
    } catch (const TTSError& error) {
        EXPECT_NE(std::string(error.what()).find("Input text is not valid UTF-8"), std::string::npos);
    }

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_THROW((void)manager.synthesize("Hello world."), TTSError);

    // After clean-up the voices and the lexicon are asked for again (a removed
    // file is fetched anew), while the loaded models are not fetched again.
    fs::remove(kokoroFolder() / "voices" / "af_heart.json");
    fs::remove(kokoroFolder() / "us_lexicon_cache.json");
    hub.clearRequests();
    manager.initialize(TtsModels(TtsModels::ModelMap{}), std::nullopt);
    EXPECT_EQ(requestsFor("voices/af_heart.json"), 1U);
    EXPECT_EQ(requestsFor("us_lexicon_cache.json"), 1U);
    for (const auto& request : hub.requests()) {
        EXPECT_EQ(request.path.find("kokoro_21_"), std::string::npos) << request.path;
        EXPECT_EQ(request.path.find("/tree/"), std::string::npos) << request.path;
    }
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(KokoroTtsManagerTest, FileOutputReplacesOnlyOnSuccess) {
    publish();
    KokoroTtsManager manager;
    const fs::path target = scratch.path() / "out.wav";
    writeFile(target, "keep me");
    EXPECT_THROW(manager.synthesizeToFile("Hello world.", target), TTSError);
    EXPECT_EQ(readFile(target), "keep me");

    manager.initialize();
    EXPECT_THROW(manager.synthesizeToFile("   ", target), TTSError);
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_THROW(manager.synthesizeToFile("Hello world.", scratch.path() / "missing" / "out.wav"), std::exception);

    std::vector<std::string> notices;
    std::mutex noticesMutex;
    AppLogger::setObserver([&](std::string_view category, AppLogger::Level level, std::string_view message) {
        std::lock_guard lock(noticesMutex);
        if (category == "KokoroTtsManager" && level == AppLogger::Level::notice) notices.emplace_back(message);
    });
    {
        // The observer refers to this test's locals: it must not outlive them.
        const testsupport::ScopeExit removeObserver([] { AppLogger::setObserver({}); });
        manager.synthesizeToFile("Hello world.", target);
    }
    {
        std::lock_guard lock(noticesMutex);
        EXPECT_NE(std::find(notices.begin(), notices.end(), "Saved synthesized audio to: out.wav"), notices.end());
    }
    EXPECT_EQ(readFile(target).substr(0, 4), "RIFF");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path())) ++files;
    EXPECT_EQ(files, 2U);  // home and out.wav: no temporary file left behind
}

TEST_F(KokoroTtsManagerTest, AFailingChunkEndsTheCallWithItsError) {
    publish("kokoro-failing");
    KokoroTtsManager manager;
    manager.initialize(TtsModels::download(std::set<Variant>{Variant::fiveSecond}), std::nullopt);
    EXPECT_ANY_THROW((void)manager.synthesize("Hello world. Hello world.", std::nullopt, 1.0f, 0, Variant::fiveSecond));
}

// A voice whose file is held from an earlier call is not looked up again,
// on disk or on the hub; the log names the synthesis as it starts.
TEST_F(KokoroTtsManagerTest, HeldVoiceIsNotLookedUpAgain) {
    publish();
    KokoroTtsManager manager;
    manager.initialize();
    (void)manager.synthesize("Hello world.");
    fs::remove(kokoroFolder() / "voices" / "af_heart.json");
    hub.clearRequests();
    LogCapture log("KokoroSynthesizer");
    (void)manager.synthesize("Hello world.");
    EXPECT_EQ(requestsFor("voices/af_heart.json"), 0U);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Starting synthesis: 'Hello world.'"), messages.end());
}

// Several chunks: each chunk's audio is divided by the joined audio's peak,
// consecutive chunks overlap in a crossfade, and de-essing filters the
// joined audio and each chunk on its own.
TEST_F(KokoroTtsManagerTest, ChunksAreNormalisedJoinedWithCrossfadesAndDeEssed) {
    publish();
    KokoroTtsManager manager;
    manager.initialize();
    std::string text;
    for (int sentence = 0; sentence < 100; ++sentence) text += "Hello world. ";
    const auto plain = manager.synthesizeDetailed(text, std::nullopt, 1.0f, 0, std::nullopt, false);
    const auto deEssed = manager.synthesizeDetailed(text, std::nullopt, 1.0f, 0, std::nullopt, true);
    ASSERT_GE(plain.chunks.size(), 2U);
    ASSERT_EQ(deEssed.chunks.size(), plain.chunks.size());

    float peak = 0.0f;
    std::size_t total = 0;
    std::vector<float> joined;
    for (const auto& chunk : plain.chunks) {
        ASSERT_GT(chunk.samples.size(), KokoroSynthesizer::crossfadeSamples);
        for (const float sample : chunk.samples) peak = std::max(peak, std::fabs(sample));
        total += chunk.samples.size();
        KokoroSynthesizer::appendWithCrossfade(joined, chunk.samples);
    }
    EXPECT_NEAR(peak, 1.0f, 1e-6f);
    const std::size_t overlaps = plain.chunks.size() - 1;
    ASSERT_EQ(joined.size(), total - KokoroSynthesizer::crossfadeSamples * overlaps);
    EXPECT_EQ(plain.audio, AudioWAV::data(joined, 24000));

    for (std::size_t i = 0; i < plain.chunks.size(); ++i) {
        std::vector<float> expected = plain.chunks[i].samples;
        AudioPostProcessor::applyTtsPostProcessing(expected, 24000.0f, -3.0f, false);
        ASSERT_EQ(deEssed.chunks[i].samples.size(), expected.size()) << i;
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(deEssed.chunks[i].samples[k], expected[k], 1e-5f) << i << " " << k;
    }
    AudioPostProcessor::applyTtsPostProcessing(joined, 24000.0f, -3.0f, false);
    EXPECT_EQ(deEssed.audio, AudioWAV::data(joined, 24000));
    EXPECT_NE(deEssed.audio, plain.audio);
}

}  // namespace
}  // namespace sonavex
