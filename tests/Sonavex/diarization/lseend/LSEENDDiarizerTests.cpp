// The LS-EEND diarizer on the scripted step model, whose four real tracks
// are driven by tones in four bands (150 Hz, 800 Hz, 1700 Hz, 3000 Hz) that
// follow silence.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "Sonavex/diarization/lseend/LSEENDDiarizer.h"
#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/shared/AudioConverterError.h"
#include "Sonavex/shared/Repo.h"
#include "platform/audio/AudioFile.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/diarization/lseend/LSEENDEngineSupport.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

constexpr double slotTones[] = {150, 800, 1700, 3000};

// `silence` seconds of near silence, then `tone` seconds of the slot's tone.
std::vector<float> voice(std::size_t slot, double silence, double tone) {
    const auto total = static_cast<std::size_t>(std::lround((silence + tone) * 8000));
    return lseendtest::toneAudio(slotTones[slot], total, silence);
}

std::unique_ptr<LSEENDDiarizer> initializedDiarizer() {
    auto diarizer = std::make_unique<LSEENDDiarizer>(platform::MLComputeUnits::cpuOnly);
    diarizer->initialize(lseendtest::fixtureDescriptor());
    return diarizer;
}

std::set<std::int64_t> activeSlots(const DiarizerTimeline& timeline) {
    std::set<std::int64_t> slots;
    for (const auto& [index, speaker] : timeline.speakers())
        if (speaker->hasSegments()) slots.insert(index);
    return slots;
}

void expectNotInitialized(const std::function<void()>& operation) {
    try {
        operation();
        FAIL() << "expected the not-initialized error";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::modelPredictionFailed);
        EXPECT_STREQ(error.what(),
                     "LS-EEND CoreML prediction failed: LS-EEND processor not initialized. Call initialize() first.");
    }
}

TEST(LSEENDDiarizer, TakesTheModelsSlotsAndFramesAtInitialization) {
    LSEENDDiarizer diarizer(platform::MLComputeUnits::cpuOnly, 0.6F);
    EXPECT_EQ(diarizer.timelineConfig().numSpeakers, 1);
    EXPECT_EQ(diarizer.timelineConfig().frameDurationSeconds, 0.1F);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate().has_value());
    diarizer.addAudio(voice(0, 1, 1));
    expectNotInitialized([&] { (void)diarizer.process(); });

    LogCapture log("LSEENDDiarizer");
    const auto before = diarizer.timeline();
    diarizer.initialize(lseendtest::fixtureDescriptor());
    EXPECT_NE(diarizer.timeline(), before);
    EXPECT_EQ(diarizer.timelineConfig().numSpeakers, 4);
    EXPECT_EQ(diarizer.timelineConfig().frameDurationSeconds, static_cast<float>(1.0 / 10.0));
    EXPECT_EQ(diarizer.timelineConfig().onsetThreshold, 0.6F);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    EXPECT_EQ(diarizer.decodeMaxSpeakers(), 6);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().message, "Initialized LS-EEND AMI: 4 speakers, 10.0 Hz, 0.29s latency");
    // The audio added before initialisation is gone.
    EXPECT_FALSE(diarizer.process().has_value());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);

    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate().has_value());
    expectNotInitialized([&] { (void)diarizer.process(voice(0, 1, 1), 8000.0); });
}

// 4100 samples commit 3 frames and preview 2; at 44100 Hz the same stretch
// must be resampled first to give the same frames.
TEST(LSEENDDiarizer, AddsSamplesAtTheModelRateAsTheyAreAndResamplesOthers) {
    const std::vector<float> audio = voice(1, 0.2, 0.3125);
    std::vector<std::vector<float>> predictions;
    for (const std::optional<double> rate : {std::optional<double>(), std::optional<double>(8000.0)}) {
        auto diarizer = initializedDiarizer();
        diarizer->addAudio(audio, rate);
        ASSERT_TRUE(diarizer->process().has_value());
        EXPECT_EQ(diarizer->numFramesProcessed(), 3);
        predictions.push_back(diarizer->timeline()->finalizedPredictions());
    }
    auto plain = initializedDiarizer();
    plain->addAudio(audio);
    (void)plain->process();
    predictions.push_back(plain->timeline()->finalizedPredictions());
    EXPECT_EQ(predictions[1], predictions[0]);
    EXPECT_EQ(predictions[2], predictions[0]);

    const std::vector<float> high = lseendtest::toneAudio(800, 22603, 0.2, 44100);
    auto resampling = initializedDiarizer();
    (void)resampling->process(high, 44100.0);
    EXPECT_EQ(resampling->numFramesProcessed(), 3);
}

TEST(LSEENDDiarizer, FinalizeSessionCommitsThePreviewedFrames) {
    auto diarizer = initializedDiarizer();
    EXPECT_FALSE(diarizer->finalizeSession().has_value());
    (void)diarizer->process(voice(2, 0.2, 0.3125), std::nullopt);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 2);
    diarizer->addAudio(std::vector<float>(10, 0.0f));
    const auto chunk = diarizer->finalizeSession();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->startFrame, 3);
    EXPECT_EQ(chunk->finalizedFrameCount, 2);
    EXPECT_EQ(chunk->finalizedPredictions.size(), 8u);
    EXPECT_EQ(chunk->tentativeFrameCount, 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 5);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 5);
    EXPECT_FALSE(diarizer->finalizeSession().has_value());
}

TEST(LSEENDDiarizer, ProcessCompleteLeavesTheLastSegmentsTentativeUnlessAskedToFinalize) {
    auto diarizer = initializedDiarizer();
    int progressCalls = 0;
    const std::vector<float> audio = voice(3, 1, 1.5);
    const auto open = diarizer->processComplete(audio, 8000.0, std::nullopt, false,
                                                [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                    ++progressCalls;
                                                    EXPECT_EQ(done, 20000);
                                                    EXPECT_EQ(total, 20000);
                                                    EXPECT_EQ(chunks, 1);
                                                });
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(activeSlots(*open), std::set<std::int64_t>{3});
    EXPECT_GT(open->speakers().at(3)->tentativeSegmentCount(), 0u);
    EXPECT_EQ(diarizer->numFramesProcessed(), 25);

    const auto closed = diarizer->processComplete(audio, 8000.0, std::nullopt, true, nullptr);
    EXPECT_EQ(closed->speakers().at(3)->tentativeSegmentCount(), 0u);
    EXPECT_GT(closed->speakers().at(3)->finalizedSegmentCount(), 0u);
    // The first frame whose spliced centre hears the tone.
    EXPECT_EQ(closed->speakers().at(3)->finalizedSegments().front().startFrame, 11);
}

TEST(LSEENDDiarizer, EnrolmentNamesTheSlotOfTheVoiceAndHidesItsFrames) {
    auto diarizer = initializedDiarizer();
    LogCapture log("LSEENDDiarizer");
    const auto alice = diarizer->enrollSpeaker(voice(1, 1, 1), 8000.0, "Alice", false);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->index(), 1);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_FALSE(alice->hasSegments());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 1u);
    EXPECT_EQ(log.lines().back().message,
              "Enrolled speaker named 'Alice' with 16000 samples (2.0s), visible offset=18");

    // The stream goes on from the enrolment's state with its 18 committed
    // frames hidden: the tone heard from session frame 31 on starts at 13.
    (void)diarizer->process(voice(2, 1, 1), std::nullopt);
    const auto speakers = diarizer->timeline()->speakers();
    ASSERT_TRUE(speakers.contains(2));
    EXPECT_EQ(speakers.at(2)->lastSegment()->startFrame, 13);

    // A whole recording right after an enrolment keeps the enrolled speaker;
    // a second one, after frames were processed, starts without speakers.
    auto fresh = initializedDiarizer();
    (void)fresh->enrollSpeaker(voice(1, 1, 1), 8000.0, "Alice", false);
    const auto kept = fresh->processComplete(voice(1, 1, 1), std::nullopt, std::nullopt, true, nullptr);
    ASSERT_TRUE(kept->speakers().contains(1));
    EXPECT_EQ(kept->speakers().at(1)->name(), "Alice");
    EXPECT_TRUE(kept->speakers().at(1)->hasSegments());
    const auto dropped = fresh->processComplete(voice(1, 1, 1), std::nullopt, std::nullopt, true, nullptr);
    for (const auto& [index, speaker] : dropped->speakers()) EXPECT_FALSE(speaker->name().has_value());
}

TEST(LSEENDDiarizer, EnrolmentThatFindsNoVoiceOrAConflictReturnsNoSpeaker) {
    auto diarizer = initializedDiarizer();
    LogCapture log("LSEENDDiarizer");
    (void)diarizer->process(voice(0, 1, 1), std::nullopt);
    const std::int64_t frames = diarizer->numFramesProcessed();
    EXPECT_EQ(diarizer->enrollSpeaker({}, 8000.0, "Nobody", false), nullptr);
    EXPECT_EQ(log.lines().back().message, "Failed to enroll speaker named 'Nobody' because no speech detected");
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    EXPECT_TRUE(diarizer->timeline()->hasSegments());

    auto fresh = initializedDiarizer();
    EXPECT_EQ(fresh->enrollSpeaker(voice(0, 0.0125, 0), 8000.0, std::nullopt, false), nullptr);
    EXPECT_EQ(log.lines().back().message,
              "Failed to enroll speaker (no name): not enough audio was provided. Please provide at least 0.29 "
              "seconds of speech.");
    EXPECT_EQ(fresh->enrollSpeaker(voice(0, 2, 0), 8000.0, "Quiet", false), nullptr);
    EXPECT_EQ(log.lines().back().message, "Failed to enroll speaker named 'Quiet' because no speech detected");
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("Enrolled speaker"), std::string::npos);

    const auto alice = fresh->enrollSpeaker(voice(1, 1, 1), 8000.0, "Alice", false);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(fresh->enrollSpeaker(voice(1, 1, 1), 8000.0, "Bob", false), nullptr);
    EXPECT_EQ(log.lines().back().message,
              "Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at index 1 and "
              "overwritingAssignedSpeakerName=false");
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(fresh->enrollSpeaker(voice(1, 1, 1), 8000.0, "Bob", true), alice);
    EXPECT_EQ(alice->name(), "Bob");
    EXPECT_EQ(fresh->enrollSpeaker(voice(1, 1, 1), 8000.0, std::nullopt, true), alice);
    EXPECT_FALSE(alice->name().has_value());
}

TEST(LSEENDDiarizer, BadInputChangesNothing) {
    hubtest::ScratchFolder scratch;
    auto diarizer = initializedDiarizer();
    (void)diarizer->process(voice(0, 1, 1), std::nullopt);
    const std::int64_t frames = diarizer->numFramesProcessed();
    const std::vector<float> predictions = diarizer->timeline()->finalizedPredictions();

    const fs::path notAudio = scratch.path() / "notes.wav";
    std::ofstream(notAudio) << "not audio";
    EXPECT_THROW((void)diarizer->processComplete(notAudio, std::nullopt, true, nullptr), platform::AudioFileError);
    EXPECT_THROW(diarizer->addAudio(voice(0, 1, 1), 0.0), AudioConverterError);
    EXPECT_THROW((void)diarizer->process(voice(0, 1, 1), std::nan("")), AudioConverterError);
    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), predictions);
    EXPECT_FALSE(diarizer->process().has_value());

    // A model whose real tracks do not match its output is refused, however it comes.
    nlohmann::json document;
    std::ifstream(lseendtest::fixtureDescriptor().metadataURL) >> document;
    document["real_output_dim"] = 0;
    LSEENDModelDescriptor descriptor = lseendtest::fixtureDescriptor();
    descriptor.metadataURL = scratch.path() / "metadata.json";
    std::ofstream(descriptor.metadataURL) << document.dump();
    LSEENDDiarizer refused(platform::MLComputeUnits::cpuOnly);
    for (int form = 0; form < 2; ++form) {
        try {
            if (form == 0)
                refused.initialize(descriptor);
            else
                refused.initialize(LSEENDInferenceHelper::load(descriptor, platform::MLComputeUnits::cpuOnly));
            FAIL() << "expected invalidMetadata";
        } catch (const LSEENDError& error) {
            EXPECT_STREQ(error.what(), "Invalid LS-EEND metadata: \"real_output_dim\" must be at least 1, is 0.");
        }
        EXPECT_FALSE(refused.isAvailable());
        EXPECT_EQ(refused.timelineConfig().numSpeakers, 1);
    }
}

// The fixture fails on its fifth step, after committing two frames: the
// timeline must have them, so that later frames keep their times.
TEST(LSEENDDiarizer, FramesCommittedBeforeAFailingStepReachTheTimeline) {
    LSEENDDiarizer diarizer(platform::MLComputeUnits::cpuOnly);
    diarizer.initialize(lseendtest::fixtureDescriptor("ls-eend-fails"));
    EXPECT_THROW((void)diarizer.process(voice(0, 0.2, 0.3125), std::nullopt), platform::MLError);
    EXPECT_EQ(diarizer.numFramesProcessed(), 2);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 2);
    EXPECT_FALSE(diarizer.process().has_value()) << "the failed push's audio must not be pushed again";
}

// The variant's files come from the hub into the default models folder once;
// a second diarizer loads them from there without asking the hub.
TEST(LSEENDDiarizer, InitializesAVariantFromTheHubOnce) {
    testsupport::LocalHub hub;
    hubtest::ScratchFolder scratch;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    hubtest::ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
    std::vector<std::unique_ptr<hubtest::ScopedEnvironment>> cleared;
    for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                             "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        cleared.push_back(std::make_unique<hubtest::ScopedEnvironment>(name, std::nullopt));
    const auto readAll = [](const fs::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    const LSEENDModelDescriptor fixture = lseendtest::fixtureDescriptor();
    for (const char* file : {"coremldata.bin", "description.json", "model.pt"})
        hub.addFile(remotePath(Repo::lseend), lseendtest::fixtureStem + ".mlmodelc/" + file,
                    readAll(fixture.modelURL / file));
    hub.addFile(remotePath(Repo::lseend), lseendtest::fixtureStem + ".json", readAll(fixture.metadataURL));

    LSEENDDiarizer first(platform::MLComputeUnits::cpuOnly);
    first.initialize(ModelNames::LSEEND::Variant::ami);
    EXPECT_EQ(first.numSpeakers(), 4);
    const std::size_t requests = hub.requestCount();
    EXPECT_GT(requests, 0u);
    EXPECT_TRUE(fs::exists(scratch.path() / "Sonavex" / "Models" / "ls-eend" / (lseendtest::fixtureStem + ".json")));

    LSEENDDiarizer second(platform::MLComputeUnits::cpuOnly);
    second.initialize(ModelNames::LSEEND::Variant::ami);
    EXPECT_TRUE(second.isAvailable());
    EXPECT_EQ(hub.requestCount(), requests);
}

TEST(LSEENDDiarizer, ProgressCallbackCannotCallBackIn) {
    auto diarizer = initializedDiarizer();
    try {
        (void)diarizer->processComplete(
            voice(0, 1, 1), std::nullopt, std::nullopt, false,
            [&](std::int64_t, std::int64_t, std::int64_t) { (void)diarizer->numFramesProcessed(); });
        FAIL() << "expected a refusal";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::modelPredictionFailed);
    }
    EXPECT_EQ(diarizer->targetSampleRate(), 8000);
}

// Two diarizers on one engine, each streaming its own voice on its own
// thread, must each end with what it gets alone.
TEST(LSEENDDiarizer, DiarizersSharingAnEngineRunSideBySide) {
    const auto engine = LSEENDInferenceHelper::load(lseendtest::fixtureDescriptor(), platform::MLComputeUnits::cpuOnly);
    const auto run = [&](std::size_t slot) {
        LSEENDDiarizer diarizer(platform::MLComputeUnits::cpuOnly);
        diarizer.initialize(engine);
        const std::vector<float> audio = voice(slot, 1, 2);
        for (std::size_t start = 0; start < audio.size(); start += 800)
            (void)diarizer.process(std::span(audio).subspan(start, std::min<std::size_t>(800, audio.size() - start)),
                                   std::nullopt);
        (void)diarizer.finalizeSession();
        return diarizer.timeline()->finalizedPredictions();
    };
    const std::vector<float> aloneLow = run(0);
    const std::vector<float> aloneHigh = run(3);
    std::vector<float> low, high;
    std::thread first([&] { low = run(0); });
    std::thread second([&] { high = run(3); });
    first.join();
    second.join();
    EXPECT_EQ(low, aloneLow);
    EXPECT_EQ(high, aloneHigh);
    EXPECT_NE(low, high);
}

}  // namespace
