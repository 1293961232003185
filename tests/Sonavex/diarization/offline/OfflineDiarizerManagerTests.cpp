// Whole offline runs on the scripted fixture models: three voices in a WAV
// file come back as three speakers, speaker counts and export, the failure
// rules of the two stage threads, and model preparation against a local hub
// (load and warm once, skip, forced reload, fallback after a failed load).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <future>
#include <nlohmann/json.hpp>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineDiarizerManager.h"
#include "Sonavex/shared/Repo.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/diarization/offline/OfflineStageFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using namespace sonavex;
using namespace offlinetest;

namespace {

constexpr int rate = 16000;
// One frame of the fixture's segmentation: 10 s over 589 frames.
constexpr double frameSeconds = 10.0 / 589.0;

struct Turn {
    float level;  // 0.1 speaker A, 0.2 B, 0.3 C, 0 silence
    double seconds;
};

// Each voice wavers a little from second to second (below the fixture's
// class steps), as real voices never embed as exact twins.
std::vector<float> scripted(const std::vector<Turn>& turns) {
    std::vector<float> samples;
    for (const Turn& turn : turns) {
        const auto count = static_cast<std::size_t>(turn.seconds * rate);
        for (std::size_t i = 0; i < count; ++i) {
            const auto second = static_cast<float>((samples.size() / rate) % 5);
            samples.push_back(turn.level > 0 ? turn.level + 0.004f * second : 0.0f);
        }
    }
    return samples;
}

const std::vector<Turn> threeVoices = {{0.1f, 12}, {0.2f, 12}, {0.3f, 12}};

void writeWav(const fs::path& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// The plain set with an embedding model that hears only the voice, so that
// windows of one speaker embed alike whatever their length.
fs::path voiceSetFolder() {
    return wrenly_test::fixtureModelFolder("speaker-diarization-offline-voice");
}

OfflineDiarizerModels voiceModels(const std::string& segmentationVariant = "") {
    const auto load = [](const std::string& name) {
        return platform::MLModel::load(voiceSetFolder() / (name + ".mlmodelc"));
    };
    return OfflineDiarizerModels(
        segmentationVariant.empty() ? load("Segmentation") : offlineModel("Segmentation", segmentationVariant),
        load("FBank"), load("Embedding"), load("PldaRho"), OfflineDiarizerModels::loadPLDAPsi(voiceSetFolder()), 0.5);
}

std::unique_ptr<OfflineDiarizerManager> readyManager(OfflineDiarizerConfig config = {},
                                                     const std::string& segmentationVariant = "") {
    auto manager = std::make_unique<OfflineDiarizerManager>(std::move(config));
    manager->initialize(voiceModels(segmentationVariant));
    return manager;
}

std::set<std::string> speakersOf(const DiarizationResult& result) {
    std::set<std::string> speakers;
    for (const auto& segment : result.segments) speakers.insert(segment.speakerId);
    return speakers;
}

struct HubFixture {
    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hubtest::ScratchFolder scratch;
    void serve() { hub.addFolder(remotePath(Repo::diarizer), "", voiceSetFolder()); }
};

// Every message logged while it lives; `onMessage` may act on one (it runs
// on the logging thread, synchronously).
class Recorder {
public:
    explicit Recorder(std::function<void(const std::string&)> onMessage = {}) : onMessage_(std::move(onMessage)) {
        AppLogger::setObserver([this](std::string_view, AppLogger::Level, std::string_view message) {
            {
                std::scoped_lock lock(mutex_);
                lines_.emplace_back(message);
            }
            if (onMessage_) onMessage_(std::string(message));
        });
    }
    ~Recorder() { AppLogger::setObserver(nullptr); }
    std::size_t count(const std::string& prefix) {
        std::scoped_lock lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    std::string first(const std::string& prefix) {
        std::scoped_lock lock(mutex_);
        for (const auto& line : lines_)
            if (line.starts_with(prefix)) return line;
        return "";
    }

private:
    std::function<void(const std::string&)> onMessage_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

template <typename Call>
std::exception_ptr failureOf(Call&& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::string textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(OfflineDiarizerManager, ThreeVoicesInAWavFileBecomeThreeSpeakers) {
    hubtest::ScratchFolder scratch;
    hubtest::ScratchFolder temporary;
    ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};
    const fs::path wav = scratch.path() / "three.wav";
    writeWav(wav, scripted(threeVoices));
    OfflineDiarizerConfig config;
    config.exportSettings.embeddingsPath = (scratch.path() / "embeddings.json").string();
    const auto manager = readyManager(config);

    const DiarizationResult result = manager->process(wav);

    ASSERT_EQ(result.segments.size(), 3u);
    const std::vector<std::pair<double, double>> script = {{0, 12}, {12, 24}, {24, 36}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TimedSpeakerSegment& segment = result.segments[i];
        EXPECT_EQ(segment.speakerId, "S" + std::to_string(i + 1));
        EXPECT_NEAR(segment.startTimeSeconds, script[i].first, frameSeconds);
        EXPECT_NEAR(segment.endTimeSeconds, script[i].second, frameSeconds);
        // Each voice is its own class of the fixture's features (a boundary
        // frame lends a neighbour's class a trace).
        ASSERT_EQ(segment.embedding.size(), 256u);
        EXPECT_NEAR(segment.embedding[i + 1], 10.0f, 1e-2);
        ASSERT_TRUE(result.speakerDatabase);
        EXPECT_EQ(result.speakerDatabase->at(segment.speakerId), segment.embedding);
    }
    EXPECT_EQ(result.speakerDatabase->size(), 3u);

    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.5);
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
    EXPECT_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                         result.timings->embeddingExtractionSeconds +
                                                         result.timings->speakerClusteringSeconds);

    const auto exported = nlohmann::json::parse(hubtest::readFile(scratch.path() / "embeddings.json"));
    ASSERT_TRUE(exported.is_array());
    EXPECT_FALSE(exported.empty());
    // The converted samples lived in the temporary folder only for the run.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(OfflineDiarizerManager, SamplesInMemoryReportNoLoadingTimeAndHonourASpeakerCount) {
    const std::vector<float> audio = scripted(threeVoices);
    Recorder log;
    const DiarizationResult free = readyManager()->process(audio);
    EXPECT_EQ(speakersOf(free), (std::set<std::string>{"S1", "S2", "S3"}));
    EXPECT_EQ(free.timings->audioLoadingSeconds, 0.0);
    // Models handed over are used as they are: no load, no warm-up.
    EXPECT_EQ(log.count("Offline diarizer models initialized"), 1u);
    EXPECT_EQ(log.count("Segmentation model prewarmed in "), 0u);
    EXPECT_EQ(log.count("Embedding stack prewarmed in "), 0u);

    OfflineDiarizerConfig two;
    two.clustering.numSpeakers = 2;
    EXPECT_EQ(speakersOf(readyManager(two)->process(audio)).size(), 2u);
}

TEST(OfflineDiarizerManager, FailuresOfARun) {
    hubtest::ScratchFolder scratch;
    const std::vector<float> voices = scripted(threeVoices);

    {
        SCOPED_TRACE("silence: both stages run, no vectors");
        Recorder log;
        const auto error = failureOf([&] { (void)readyManager()->process(scripted({{0.0f, 20}})); });
        ASSERT_TRUE(error);
        EXPECT_EQ(textOf(error), "No speech detected in audio");
        EXPECT_EQ(log.count("Segmentation completed in "), 1u);
        EXPECT_EQ(log.count("Embedding extraction produced 0 vectors in "), 1u);
    }
    {
        SCOPED_TRACE("empty source: the segmentation stage's error");
        Recorder log;
        const auto error = failureOf([&] { (void)readyManager()->process(std::vector<float>{}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(textOf(error), "No speech detected in audio");
        EXPECT_EQ(log.count("Segmentation completed in "), 0u);
    }
    {
        SCOPED_TRACE("a segmentation error ends the embedding stage");
        const auto error = failureOf([&] {
            (void)readyManager({}, "segmentation-rejects-silence")->process(scripted({{0.0f, 30}}));
        });
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), platform::MLError);
        EXPECT_NE(textOf(error).find("silent input refused"), std::string::npos);
    }
    {
        SCOPED_TRACE("an early embedding error waits for the whole segmentation");
        auto manager = std::make_unique<OfflineDiarizerManager>();
        OfflineDiarizerModels models = voiceModels();
        models.embeddingModel = offlineModel("Embedding", "embedding-no-weights");
        manager->initialize(models);
        const RecordingSource source(voices);
        const auto error = failureOf([&] { (void)manager->process(source, 0.0); });
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), OfflineDiarizationError);
        std::int64_t reach = 0;
        for (const auto& [offset, count] : source.reads()) reach = std::max(reach, offset + count);
        EXPECT_GE(reach, source.sampleCount());
    }
    {
        SCOPED_TRACE("an export into a missing folder");
        OfflineDiarizerConfig config;
        config.exportSettings.embeddingsPath = (scratch.path() / "missing" / "embeddings.json").string();
        EXPECT_THROW((void)readyManager(config)->process(voices), fs::filesystem_error);
    }
    {
        SCOPED_TRACE("a file run that fails leaves no temporary file");
        hubtest::ScratchFolder temporary;
        ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};
        const fs::path wav = scratch.path() / "silent.wav";
        writeWav(wav, scripted({{0.0f, 12}}));
        EXPECT_THROW((void)readyManager()->process(wav), OfflineDiarizationError);
        EXPECT_TRUE(fs::is_empty(temporary.path()));
    }
}

TEST(OfflineDiarizerManager, AnInvalidConfigurationFailsBeforeAnyHubRequest) {
    HubFixture fixture;
    fixture.serve();
    OfflineDiarizerConfig config;
    config.clustering.threshold = 0;
    OfflineDiarizerManager manager(config);
    try {
        (void)manager.process(scripted(threeVoices));
        FAIL() << "the run succeeded";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
    }
    EXPECT_EQ(fixture.hub.requestCount(), 0u);
    EXPECT_FALSE(manager.models());
}

TEST(OfflineDiarizerManager, RunsStartedTogetherLoadAndWarmTheModelsOnce) {
    HubFixture fixture;
    fixture.serve();
    ScopedEnvironment data{"XDG_DATA_HOME", fixture.scratch.path().string()};
    OfflineDiarizerManager manager;
    Recorder log;
    const std::vector<float> audio = scripted(threeVoices);

    auto first = std::async(std::launch::async, [&] { return manager.process(audio); });
    auto second = std::async(std::launch::async, [&] { return manager.process(audio); });
    const DiarizationResult a = first.get();
    const DiarizationResult b = second.get();
    const DiarizationResult c = manager.process(audio);

    EXPECT_EQ(log.count("Offline diarizer models initialized"), 1u);
    EXPECT_EQ(log.count("Segmentation model prewarmed in "), 1u);
    EXPECT_EQ(log.count("Embedding stack prewarmed in "), 1u);
    EXPECT_EQ(
        log.count("Offline diarizer models loaded from " + (fixture.scratch.path() / "Sonavex" / "Models").string()),
        1u);
    EXPECT_EQ(speakersOf(a).size(), 3u);
    EXPECT_EQ(a.timings->modelCompilationSeconds, b.timings->modelCompilationSeconds);
    EXPECT_EQ(a.timings->modelCompilationSeconds, c.timings->modelCompilationSeconds);
    EXPECT_EQ(a.timings->modelCompilationSeconds, manager.models()->compilationDuration);

    const std::size_t skipped = log.count("Offline diarizer models already prepared; skipping load");
    manager.prepareModels();
    EXPECT_EQ(log.count("Offline diarizer models already prepared; skipping load"), skipped + 1);
}

TEST(OfflineDiarizerManager, AForcedReloadRemovesOnlyTheDiarizerFolder) {
    HubFixture fixture;
    fixture.serve();
    const fs::path base = fixture.scratch.path();
    hubtest::writeFile(base / "speaker-diarization" / "pyannote_segmentation.mlmodelc" / "marker", "chunked");
    hubtest::writeFile(base / "other-model" / "keep", "kept");
    OfflineDiarizerManager manager;
    manager.initialize(voiceModels());
    Recorder log;

    manager.prepareModels(base / "." / "other-model" / "..", std::nullopt, true);

    EXPECT_FALSE(fs::exists(base / "speaker-diarization" / "pyannote_segmentation.mlmodelc"));
    EXPECT_TRUE(fs::exists(base / "speaker-diarization" / "Segmentation.mlmodelc"));
    EXPECT_EQ(hubtest::readFile(base / "other-model" / "keep"), "kept");
    EXPECT_NE(manager.models()->compilationDuration, 0.5);
    EXPECT_EQ(log.count("Offline diarizer models loaded from " + base.string()), 1u);
    EXPECT_EQ(log.count("Segmentation model prewarmed in "), 1u);
}

TEST(OfflineDiarizerManager, AFailedFirstLoadIsRetriedAfterAPurge) {
    HubFixture fixture;
    const fs::path base = fixture.scratch.path();
    // The hub has nothing until the first load has failed.
    Recorder log([&](const std::string& message) {
        if (message.starts_with("Initial offline diarizer model load failed: ")) fixture.serve();
    });
    OfflineDiarizerManager manager;

    manager.prepareModels(base);

    EXPECT_EQ(log.count("Attempting fallback download and compilation"), 1u);
    EXPECT_EQ(log.count("Fallback download + compile completed in "), 1u);
    EXPECT_NE(log.first("Fallback download + compile completed in ").find("s at " + base.string()), std::string::npos);
    ASSERT_TRUE(manager.models());
}

TEST(OfflineDiarizerManager, TwoFailedLoadsThrowTheSecondErrorAndKeepTheEarlierModels) {
    HubFixture fixture;
    fixture.serve();
    // A folder name the file system refuses: the purges and both loads fail.
    const fs::path base = fixture.scratch.path() / std::string(300, 'x');
    OfflineDiarizerManager manager;
    manager.initialize(voiceModels());
    Recorder log;

    const auto error = failureOf([&] { manager.prepareModels(base, std::nullopt, true); });

    ASSERT_TRUE(error);
    EXPECT_EQ(log.count("Failed to purge diarizer cache during forced reload: "), 1u);
    EXPECT_EQ(log.count("Initial offline diarizer model load failed: "), 1u);
    EXPECT_EQ(log.count("Failed to remove cached diarizer repo before fallback: "), 1u);
    EXPECT_EQ(log.first("Fallback offline diarizer model load failed: "),
              "Fallback offline diarizer model load failed: " + textOf(error));
    EXPECT_EQ(manager.models()->compilationDuration, 0.5);
}

TEST(OfflineDiarizerManager, ASegmentationModelRefusingTheWarmUpIsSkipped) {
    OfflineDiarizerManager manager;
    Recorder log;
    manager.prewarmModelsIfNeeded(voiceModels("segmentation-rejects-silence"));
    EXPECT_EQ(log.count("Segmentation prewarm skipped: "), 1u);
    EXPECT_EQ(log.count("Embedding stack prewarmed in "), 1u);
}
