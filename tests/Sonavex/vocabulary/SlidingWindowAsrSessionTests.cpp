#include <gtest/gtest.h>

#include <thread>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/vocabulary/SlidingWindowAsrSession.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/Sonavex/vocabulary/SlidingWindowTestSupport.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;

namespace {

struct EngineLog {
    std::mutex mutex;
    int resets = 0;
    bool failLoading = false;
};

class FakeEngine final : public StreamingAsrEngine {
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
    std::string displayName() const override { return "fake"; }
    void loadModels() override {
        std::lock_guard lock(log_->mutex);
        if (log_->failLoading) throw std::runtime_error("no engine models");
    }
    void appendAudio(const platform::AudioPCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return {}; }
    void reset() override {
        std::lock_guard lock(log_->mutex);
        ++log_->resets;
        throw std::runtime_error("reset refused");
    }
    void setPartialTranscriptCallback(TranscriptCallback) override {}
    std::string getPartialTranscript() const override { return {}; }

private:
    std::shared_ptr<EngineLog> log_;
};

// Models come from a local hub into a scratch data folder.
class LocalModelHub : public ::testing::Test {
protected:
    hubtest::ScratchFolder data;
    testsupport::LocalHub hub;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};

    void serveModels() {
        hub.addFolder(remotePath(Repo::parakeet), "", wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"));
    }
};

class SlidingWindowAsrSessionTest : public LocalModelHub {
protected:
    std::shared_ptr<EngineLog> engineLog = std::make_shared<EngineLog>();
    swtest::LogCapture log{"SlidingWindowSession"};
    SlidingWindowAsrSession session{
        [log = engineLog](StreamingModelVariant) { return std::make_unique<FakeEngine>(log); }};
};

using SlidingWindowRecovery = LocalModelHub;

// Refuses every window and every decoder-state initialisation after the first.
class BrokenRecognizer final : public SlidingWindowBatchRecognizer {
public:
    explicit BrokenRecognizer(std::atomic<int>& made) { ++made; }
    void initialize(const AsrModels&) override {}
    void initializeDecoderState(AudioSource) override {
        if (initialized_++ > 0) throw std::runtime_error("decoder state lost");
    }
    AsrManager::ChunkResult transcribeChunk(std::span<const float>, AudioSource, const std::vector<int>&, bool,
                                            std::stop_token) override {
        throw std::runtime_error("window refused");
    }
    std::string convertTokensToText(std::span<const int>) const override { return {}; }
    std::vector<TokenTiming> createTokenTimings(std::span<const int>, std::span<const int>,
                                                std::span<const float>) const override {
        return {};
    }
    float calculateConfidence(int, bool, std::span<const float>) const override { return 0.1f; }

private:
    int initialized_ = 0;
};

}  // namespace

TEST_F(SlidingWindowAsrSessionTest, SourcesShareOneDownloadAndOneLoad) {
    serveModels();
    const auto microphone = session.createStream(AudioSource::microphone);
    const std::size_t downloadRequests = hub.requestCount();
    EXPECT_GT(downloadRequests, 0u);
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_NE(microphone, system);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(hub.requestCount(), downloadRequests);
    EXPECT_EQ(log.countStartingWith("Loading ASR models for session..."), 1u);

    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()), microphone);
    EXPECT_TRUE(log.contains("Stream already exists for source: microphone. Returning existing stream."));
    EXPECT_EQ(session.activeStreams().size(), 2u);

    session.removeStream(AudioSource::system);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    EXPECT_TRUE(log.contains("Removed stream for source: system"));
    const std::size_t lines = log.messages().size();
    session.removeStream(AudioSource::system);
    EXPECT_EQ(log.messages().size(), lines);

    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_TRUE(log.contains("Cancelled stream for source: microphone"));
    // The model set is loaded anew after a clean-up.
    session.createStream(AudioSource::microphone);
    EXPECT_EQ(log.countStartingWith("Loading ASR models for session..."), 2u);
}

TEST_F(SlidingWindowAsrSessionTest, FailedDownloadKeepsNothingAndIsTriedAgain) {
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone));
    EXPECT_TRUE(session.activeStreams().empty());
    serveModels();
    const auto stream = session.createStream(AudioSource::microphone);
    EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
}

TEST_F(SlidingWindowAsrSessionTest, ConcurrentCreationForOneSourceMakesOneRecogniser) {
    serveModels();
    std::shared_ptr<SlidingWindowAsrManager> first, second;
    std::jthread other([&] { second = session.createStream(AudioSource::system); });
    first = session.createStream(AudioSource::system);
    other.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.countStartingWith("Creating new stream for source: system"), 1u);
}

TEST_F(SlidingWindowAsrSessionTest, EnginesAreKeptOnlyWhenLoadedAndResetOnCleanup) {
    engineLog->failLoading = true;
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);

    engineLog->failLoading = false;
    const auto engine = session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone);
    EXPECT_TRUE(log.contains("Creating " + displayName(StreamingModelVariant::nemotron560ms) +
                             " engine for source: microphone"));
    EXPECT_EQ(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone), engine);
    EXPECT_TRUE(log.contains("Engine already exists for source: microphone. Returning existing engine."));

    session.cleanup();  // the engine's failing reset does not stop it
    EXPECT_EQ(engineLog->resets, 1);
    EXPECT_TRUE(log.contains("Reset engine for source: microphone"));
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_EQ(log.messages().back(), "SlidingWindowAsrSession cleanup complete");
}

TEST_F(SlidingWindowAsrSessionTest, CleanupOfAnEmptySessionLogsItsFirstAndLastLinesOnly) {
    const std::size_t before = log.messages().size();
    session.cleanup();
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "Cleaning up SlidingWindowAsrSession...");
    EXPECT_EQ(lines[before + 1], "SlidingWindowAsrSession cleanup complete");
    EXPECT_TRUE(session.activeStreams().empty());
}

TEST_F(SlidingWindowRecovery, StartDownloadsTheModelsForTheSource) {
    serveModels();
    swtest::LogCapture log("SlidingWindowASR");
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    manager.start(AudioSource::system);
    EXPECT_EQ(manager.source(), AudioSource::system);
    EXPECT_TRUE(log.contains("Starting sliding-window ASR engine for source: system..."));
    EXPECT_TRUE(log.contains("Sliding-window ASR engine started successfully"));
    EXPECT_GT(hub.requestCount(), 0u);
}

TEST_F(SlidingWindowRecovery, ALostDecoderStateRebuildsTheBatchRecogniserWhenModelsCanBeHad) {
    for (const bool served : {false, true}) {
        if (served) serveModels();
        swtest::LogCapture log("SlidingWindowASR");
        std::atomic<int> made{0};
        SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig(),
                                        [&made](const ASRConfig&) { return std::make_unique<BrokenRecognizer>(made); });
        manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
        manager.streamAudio(swtest::positions(0, 17 * 16000));
        manager.finish();
        EXPECT_GE(log.countStartingWith("Failed to reset decoder state during recovery: decoder state lost"), 1u);
        if (served) {
            EXPECT_GE(log.countStartingWith("Successfully reinitialized ASR manager during error recovery"), 1u);
            EXPECT_GE(made.load(), 2);
        } else {
            EXPECT_GE(log.countStartingWith("Failed to reinitialize ASR manager during recovery: "), 1u);
            EXPECT_EQ(made.load(), 1);
        }
    }
}
