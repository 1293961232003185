#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerDiarizer.h"
#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/shared/AudioConverterError.h"
#include "platform/audio/AudioFile.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestThread.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using Level = AppLogger::Level;

constexpr int rate = 16000;

fs::path fixture(const std::string& set = "sortformer-tones") {
    return wrenly_test::fixtureModelFolder(set) / "Sortformer_v2.1.mlmodelc";
}

// The tone fixture hears a low tone in slot 0 and a high tone in slot 1.
constexpr float lowVoice = 300.0F;
constexpr float highVoice = 2000.0F;

void appendTone(std::vector<float>& samples, float frequency, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * rate);
    const std::size_t start = samples.size();
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(0.8F * std::sin(2.0F * std::numbers::pi_v<float> * frequency * static_cast<float>(start + i) /
                                          static_cast<float>(rate)));
}

void appendSilence(std::vector<float>& samples, double seconds) {
    samples.resize(samples.size() + static_cast<std::size_t>(seconds * rate), 0.0F);
}

std::vector<float> tone(float frequency, double seconds) {
    std::vector<float> samples;
    appendTone(samples, frequency, seconds);
    return samples;
}

std::unique_ptr<SortformerDiarizer> initialized(const std::string& set = "sortformer-tones") {
    auto diarizer = std::make_unique<SortformerDiarizer>();
    diarizer->initialize(fixture(set));
    return diarizer;
}

// Feeds 0.1 s pieces and collects the updates, with the piece each came after.
std::vector<std::pair<int, DiarizerTimelineUpdate>> stream(SortformerDiarizer& diarizer,
                                                           const std::vector<float>& audio) {
    std::vector<std::pair<int, DiarizerTimelineUpdate>> updates;
    int piece = 0;
    for (std::size_t at = 0; at < audio.size(); at += 1600, ++piece) {
        const std::size_t length = std::min<std::size_t>(1600, audio.size() - at);
        if (auto update = diarizer.process(std::span(audio).subspan(at, length), std::nullopt))
            updates.emplace_back(piece, std::move(*update));
    }
    return updates;
}

template <typename Error, typename Operation>
std::string errorText(Operation operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST(SortformerDiarizer, BeforeInitialisationBuffersButDoesNotProcess) {
    DiarizerTimelineConfig twoSlots = DiarizerTimelineConfig::sortformerDefault();
    twoSlots.numSpeakers = 2;
    SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), twoSlots);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.5, 1e-4);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4);

    const std::vector<float> audio = tone(lowVoice, 2.0);
    diarizer.addAudio(audio);
    const std::string notInitialized = "Sortformer diarizer not initialized. Call initialize() first.";
    EXPECT_EQ(errorText<SortformerError>([&] { (void)diarizer.process(); }), notInitialized);
    EXPECT_EQ(errorText<SortformerError>([&] { (void)diarizer.finalizeSession(); }), notInitialized);
    EXPECT_EQ(errorText<SortformerError>([&] { (void)diarizer.processComplete(audio, {}, {}, true, {}); }),
              notInitialized);
    EXPECT_EQ(errorText<SortformerError>([&] { (void)diarizer.enrollSpeaker(audio, {}, "Ann", false); }),
              notInitialized);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
}

TEST(SortformerDiarizer, StreamsSixConfirmedFramesPerChunk) {
    auto diarizer = initialized();
    std::vector<float> audio;
    appendTone(audio, lowVoice, 2.0);
    appendTone(audio, highVoice, 2.0);
    const auto updates = stream(*diarizer, audio);

    // The first chunk needs 104 mel frames: 16736 samples, the 11th piece.
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front().first, 10);
    std::int64_t expectedStart = 0;
    for (const auto& [piece, update] : updates) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(update.chunkResult.startFrame, expectedStart);
        EXPECT_EQ(update.chunkResult.finalizedFrameCount, 6);
        EXPECT_EQ(update.chunkResult.tentativeFrameCount, 7);
        expectedStart += 6;
    }
    EXPECT_EQ(diarizer->numFramesProcessed(), expectedStart);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), expectedStart);
    // Low tone first, in slot 0; the high tone later, in slot 1.
    EXPECT_GT(diarizer->timeline()->probability(0, 5), 0.5F);
    EXPECT_LT(diarizer->timeline()->probability(1, 5), 0.5F);
    EXPECT_GT(diarizer->timeline()->probability(1, expectedStart - 1), 0.5F);

    // The last result's tentative frames: 6 of the 7 are confirmed by padding.
    const std::optional<DiarizerChunkResult> last = diarizer->finalizeSession();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->startFrame, expectedStart);
    EXPECT_EQ(last->finalizedFrameCount, 6);
    EXPECT_EQ(last->tentativeFrameCount, 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), expectedStart + 6);
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), expectedStart + 6);
    EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
    for (const auto& [index, speaker] : diarizer->timeline()->speakers())
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0U);
}

TEST(SortformerDiarizer, FinalizingAnEmptyStreamPadsTheRightContext) {
    auto diarizer = initialized();
    EXPECT_FALSE(diarizer->finalizeSession());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    // The 9056 zeros stay buffered: 7680 more samples complete the first
    // chunk (16736 samples), which 7680 samples alone never would.
    auto update = diarizer->process(tone(lowVoice, 0.48), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
}

TEST(SortformerDiarizer, ResamplesOtherRatesBeforeBuffering) {
    // 1.1 s at 8 kHz is 8800 samples, too few for a chunk unless resampled.
    std::vector<float> audio;
    for (int i = 0; i < 8800; ++i) audio.push_back(0.8F * std::sin(2.0F * std::numbers::pi_v<float> * 300 * i / 8000));
    auto resampled = initialized();
    EXPECT_TRUE(resampled->process(audio, 8000.0));
    for (const std::optional<double> sameRate : {std::optional<double>(16000.0), std::optional<double>()}) {
        auto asGiven = initialized();
        EXPECT_FALSE(asGiven->process(audio, sameRate));
        EXPECT_FALSE(asGiven->process({}, 44100.0));
        EXPECT_TRUE(asGiven->process(audio, sameRate));  // 17600 samples now
    }
}

TEST(SortformerDiarizer, RefusesBadInputAndKeepsItsStream) {
    auto diarizer = initialized();
    const auto updates = stream(*diarizer, tone(lowVoice, 2.0));
    ASSERT_FALSE(updates.empty());
    const std::int64_t frames = diarizer->numFramesProcessed();
    const std::vector<float> finalized = diarizer->timeline()->finalizedPredictions();
    const std::vector<float> piece = tone(lowVoice, 0.5);

    for (const double badRate : {0.0, std::numeric_limits<double>::quiet_NaN(), -16000.0}) {
        EXPECT_THROW(diarizer->addAudio(piece, badRate), AudioConverterError);
        EXPECT_THROW((void)diarizer->process(piece, badRate), AudioConverterError);
        EXPECT_THROW((void)diarizer->enrollSpeaker(piece, badRate, "Ann", false), AudioConverterError);
        EXPECT_THROW((void)diarizer->processComplete(piece, badRate, {}, true, {}), AudioConverterError);
    }
    const testsupport::ScratchFolder scratch("sortformer-bad-input");
    const fs::path& folder = scratch.path();
    std::ofstream(folder / "notes.wav") << "not audio at all";
    EXPECT_THROW((void)diarizer->processComplete(folder / "missing.wav", {}, true, {}), platform::AudioFileError);
    EXPECT_THROW((void)diarizer->processComplete(folder / "notes.wav", {}, true, {}), platform::AudioFileError);

    EXPECT_EQ(diarizer->numFramesProcessed(), frames);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), finalized);
    // The stream goes on where it was: the next chunk starts at the next frame.
    const auto more = stream(*diarizer, tone(lowVoice, 1.0));
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more.front().second.chunkResult.startFrame, frames);
}

TEST(SortformerDiarizer, KeepsTheFramesOfChunksBeforeAFailingOne) {
    // The failing fixture fails on the third chunk of a stream; the first goes
    // alone, the second and third in one call.
    const std::vector<float> audio = tone(lowVoice, 2.6);
    const std::size_t firstChunk = 16880;
    auto failing = initialized("sortformer-tones-fails");
    ASSERT_TRUE(failing->process(std::span(audio).first(firstChunk), std::nullopt));
    EXPECT_ANY_THROW((void)failing->process(std::span(audio).subspan(firstChunk), std::nullopt));

    auto healthy = initialized();
    ASSERT_TRUE(healthy->process(std::span(audio).first(firstChunk), std::nullopt));
    ASSERT_TRUE(healthy->process(std::span(audio).subspan(firstChunk, 7680), std::nullopt));

    EXPECT_EQ(failing->numFramesProcessed(), 12);
    EXPECT_EQ(failing->timeline()->numFinalizedFrames(), 12);
    EXPECT_EQ(failing->timeline()->finalizedPredictions(), healthy->timeline()->finalizedPredictions());
}

TEST(SortformerDiarizer, ReadsNoEmbeddingsBeyondWhatTheModelReturned) {
    // A model claiming 1000 valid frames of its 14 is read as 14.
    const std::vector<float> audio = tone(lowVoice, 2.0);
    auto claimsMore = initialized("sortformer-tones-long-length");
    EXPECT_FALSE(stream(*claimsMore, audio).empty());
    EXPECT_GT(claimsMore->timeline()->probability(0, 0), 0.5F);
    // One claiming -3 has none, which the memory update refuses.
    auto claimsNegative = initialized("sortformer-tones-negative-length");
    EXPECT_THROW((void)stream(*claimsNegative, audio), SortformerError);
    EXPECT_EQ(claimsNegative->numFramesProcessed(), 0);
}

TEST(SortformerDiarizer, ProcessesAWholeRecordingChunkByChunk) {
    auto diarizer = initialized();
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> calls;
    const auto timeline =
        diarizer->processComplete(tone(lowVoice, 10.0), std::nullopt, std::nullopt, false,
                                  [&](std::int64_t processed, std::int64_t total, std::int64_t chunks) {
                                      calls.emplace_back(processed, total, chunks);
                                  });
    ASSERT_EQ(calls.size(), 19U);
    for (std::int64_t n = 1; n <= 19; ++n) EXPECT_EQ(calls[n - 1], std::make_tuple(7680 * n, 160000, n));
    EXPECT_EQ(timeline, diarizer->timeline());
    EXPECT_EQ(timeline->numFinalizedFrames(), 19 * 6);
    EXPECT_EQ(timeline->numTentativeFrames(), 7);
    EXPECT_EQ(diarizer->numFramesProcessed(), 19 * 6 + 7);
}

TEST(SortformerDiarizer, PlacesTwoVoicesOnTheirSlotsAtTheirTimes) {
    // 0-3 s low voice, 4-7 s high voice, 8-10 s silence: frames 0-37, 50-87.
    std::vector<float> audio;
    appendTone(audio, lowVoice, 3.0);
    appendSilence(audio, 1.0);
    appendTone(audio, highVoice, 3.0);
    appendSilence(audio, 3.0);
    auto diarizer = initialized();
    const auto timeline = diarizer->processComplete(audio, 16000.0, std::nullopt, true, {});

    const auto speakers = timeline->speakers();
    struct Expected {
        std::int64_t slot, start, end;
    };
    for (const Expected e : {Expected{0, 0, 37}, Expected{1, 50, 87}}) {
        SCOPED_TRACE(e.slot);
        ASSERT_TRUE(speakers.contains(e.slot));
        const auto segments = speakers.at(e.slot)->finalizedSegments();
        ASSERT_EQ(segments.size(), 1U);
        EXPECT_NEAR(segments[0].startFrame, e.start, 2);
        EXPECT_NEAR(segments[0].endFrame, e.end, 2);
        EXPECT_EQ(speakers.at(e.slot)->tentativeSegmentCount(), 0U);
    }
    for (const std::int64_t slot : {2, 3}) {
        if (speakers.contains(slot)) {
            EXPECT_FALSE(speakers.at(slot)->hasSegments());
        }
    }
}

// However a caller slices a recording, its frames keep their time: the same
// number is confirmed at the end, and each voice lies where one piece puts it.
TEST(SortformerDiarizer, SlicingTheStreamKeepsItsClock) {
    struct Run {
        std::int64_t frames = 0;
        std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> segments;
    };
    const auto streamInPieces = [](const std::vector<float>& audio, std::size_t piece) {
        auto diarizer = initialized();
        for (std::size_t at = 0; at < audio.size(); at += piece)
            (void)diarizer->process(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt);
        (void)diarizer->finalizeSession();
        Run run{diarizer->numFramesProcessed(), {}};
        for (const auto& [slot, speaker] : diarizer->timeline()->speakers())
            for (const auto& segment : speaker->finalizedSegments())
                run.segments[slot].emplace_back(segment.startFrame, segment.endFrame);
        return run;
    };

    std::vector<float> voices;
    appendTone(voices, lowVoice, 3.0);
    appendSilence(voices, 1.0);
    appendTone(voices, highVoice, 3.0);
    appendSilence(voices, 1.37);
    struct Recording {
        const char* name;
        std::vector<float> audio;
    };
    const Recording recordings[] = {
        {"two voices", voices},
        {"1.49 s of tone", tone(lowVoice, 1.49)},
        {"1.97 s of tone", tone(lowVoice, 1.97)},
    };
    for (const Recording& recording : recordings) {
        const Run whole = streamInPieces(recording.audio, recording.audio.size());
        ASSERT_GT(whole.frames, 0) << recording.name;
        for (const std::size_t piece : {160, 1111, 1600, 4801, 16000, 80000}) {
            SCOPED_TRACE(std::string(recording.name) + " in pieces of " + std::to_string(piece));
            const Run sliced = streamInPieces(recording.audio, piece);
            EXPECT_EQ(sliced.frames, whole.frames);
            ASSERT_EQ(sliced.segments.size(), whole.segments.size());
            for (const auto& [slot, segments] : whole.segments) {
                ASSERT_EQ(sliced.segments.at(slot).size(), segments.size()) << slot;
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    EXPECT_NEAR(sliced.segments.at(slot)[i].first, segments[i].first, 1) << slot;
                    EXPECT_NEAR(sliced.segments.at(slot)[i].second, segments[i].second, 1) << slot;
                }
            }
        }
    }
}

TEST(SortformerDiarizer, ReportsEachWholeRecordingWhenDebugging) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    config.debugMode = true;
    SortformerDiarizer diarizer(config);
    diarizer.initialize(fixture());
    testsupport::CapturedOutput captured(testsupport::CapturedOutput::Stream::standardOutput);
    (void)diarizer.processComplete(tone(lowVoice, 10.0), std::nullopt, std::nullopt, false, {});
    EXPECT_EQ(captured.release(), "[DEBUG] Phase 2 complete: diarizerChunks=19, totalProbs=484, totalFrames=121\n");
}

TEST(SortformerDiarizer, RefusesCallsFromItsOwnProgressCallback) {
    auto diarizer = initialized();
    std::vector<std::string> errors;
    std::int64_t framesSeen = -1;
    (void)diarizer->processComplete(
        tone(lowVoice, 2.0), std::nullopt, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t) {
            framesSeen = diarizer->numFramesProcessed();
            errors.push_back(errorText<SortformerError>([&] { (void)diarizer->process(); }));
            errors.push_back(errorText<SortformerError>([&] { diarizer->reset(); }));
        });
    ASSERT_FALSE(errors.empty());
    for (const std::string& error : errors)
        EXPECT_EQ(error, "Invalid state: the progress callback must not call back into its diarizer");
    EXPECT_EQ(framesSeen, 0);
    // Outside the callback the diarizer works as before.
    EXPECT_EQ(diarizer->numFramesProcessed(), diarizer->timeline()->numFinalizedFrames());
    EXPECT_NO_THROW(diarizer->reset());
}

TEST(SortformerDiarizer, EnrolsTheSpeakerOfTheBusiestSlot) {
    auto diarizer = initialized();
    LogCapture log("SortformerDiarizerPipeline");

    EXPECT_EQ(diarizer->enrollSpeaker({}, std::nullopt, "Ann", false), nullptr);
    EXPECT_EQ(diarizer->enrollSpeaker(tone(lowVoice, 0.5), std::nullopt, std::nullopt, false), nullptr);
    EXPECT_EQ(diarizer->enrollSpeaker(tone(lowVoice, 3.0), std::nullopt, std::nullopt, false)->index(), 0);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    const auto ann = diarizer->enrollSpeaker(tone(lowVoice, 3.0), std::nullopt, "Ann", false);
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->index(), 0);
    EXPECT_EQ(ann->name(), "Ann");
    EXPECT_FALSE(ann->hasSegments());
    const auto bob = diarizer->enrollSpeaker(tone(highVoice, 3.0), std::nullopt, "Bob", false);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->index(), 1);

    // The low voice again, under another name: refused unless overwriting.
    EXPECT_EQ(diarizer->enrollSpeaker(tone(lowVoice, 3.0), std::nullopt, "Cat", false), nullptr);
    EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "Ann");
    const auto cat = diarizer->enrollSpeaker(tone(lowVoice, 3.0), std::nullopt, "Cat", true);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(cat->name(), "Cat");
    EXPECT_EQ(cat->id(), ann->id());
    EXPECT_EQ(diarizer->timeline()->speakers().size(), 2U);
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());
    const std::int64_t cached = diarizer->state().spkcacheLength + diarizer->state().fifoLength;
    EXPECT_GT(cached, 0);

    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], (LogCapture::Line{"SortformerDiarizerPipeline", Level::warning,
                                          "Failed to enroll speaker named 'Ann' because no speech detected"}));
    EXPECT_EQ(lines[1], (LogCapture::Line{"SortformerDiarizerPipeline", Level::warning,
                                          "Failed to enroll speaker (no name): not enough audio was provided. Please "
                                          "provide at least 1.04 seconds of speech."}));
    EXPECT_EQ(lines[2].level, Level::info);
    EXPECT_EQ(lines[2].message.rfind("Enrolled speaker (no name) with 48000 samples (3.0s), spkcache=", 0), 0U);
    EXPECT_TRUE(log.contains(Level::warning,
                             "Failed to enroll speaker named 'Cat': diarizer matched existing speaker 'Ann' at index 0 "
                             "and overwritingAssignedSpeakerName=false"));
    EXPECT_TRUE(log.contains(Level::warning,
                             "Newly-enrolled speaker named 'Cat' will overwrite the old one named Ann at index 0"));
}

TEST(SortformerDiarizer, EnrolsNobodyFromSilence) {
    auto diarizer = initialized();
    LogCapture log("SortformerDiarizerPipeline");
    std::vector<float> silence;
    appendSilence(silence, 3.0);
    EXPECT_EQ(diarizer->enrollSpeaker(silence, std::nullopt, "Ann", false), nullptr);
    EXPECT_TRUE(log.contains(Level::warning, "Failed to enroll speaker named 'Ann' because no speech detected"));
    EXPECT_EQ(log.countStartingWith("Enrolled speaker"), 0U);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());
}

TEST(SortformerDiarizer, WholeRecordingKeepsEnrolledSpeakersOnlyBeforeStreaming) {
    struct Case {
        bool streamFirst;
        bool keeps;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.streamFirst);
        auto diarizer = initialized();
        ASSERT_NE(diarizer->enrollSpeaker(tone(lowVoice, 3.0), std::nullopt, "Ann", false), nullptr);
        if (c.streamFirst) (void)stream(*diarizer, tone(highVoice, 1.5));
        const SortformerStreamingState before = diarizer->state();
        ASSERT_GT(before.fifoLength, 0);

        const auto timeline = diarizer->processComplete({}, std::nullopt, std::nullopt, true, {});
        const auto speakers = timeline->speakers();
        EXPECT_EQ(speakers.contains(0) && speakers.at(0)->name() == "Ann", c.keeps);
        // The enrolled voice stays in the speaker cache and FIFO only when kept.
        EXPECT_EQ(diarizer->state().fifoLength, c.keeps ? before.fifoLength : 0);
    }
}

TEST(SortformerDiarizer, CleanupReleasesTheModelsUntilTheNextInitialisation) {
    auto diarizer = initialized();
    (void)stream(*diarizer, tone(lowVoice, 2.0));
    diarizer->reset();
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
    EXPECT_FALSE(diarizer->process());

    diarizer->cleanup();
    EXPECT_FALSE(diarizer->isAvailable());
    EXPECT_THROW((void)diarizer->process(), SortformerError);
    EXPECT_ANY_THROW(diarizer->initialize(fs::path("/nonexistent/Sortformer_v2.1.mlmodelc")));
    EXPECT_FALSE(diarizer->isAvailable());
    diarizer->initialize(SortformerModels::load(diarizer->config(), fixture()));
    EXPECT_TRUE(diarizer->isAvailable());
    EXPECT_FALSE(stream(*diarizer, tone(lowVoice, 2.0)).empty());
}

TEST(SortformerDiarizer, SerialisesCallsFromSeveralThreads) {
    // Two feeders and a reader: every piece is taken whole, so the frames
    // come out as if one caller had fed all the audio.
    auto diarizer = initialized();
    const std::vector<float> piece = tone(lowVoice, 0.1);
    std::atomic<bool> done = false;
    testsupport::TestThread reader([&] {
        while (!done) {
            (void)diarizer->timeline()->numFrames();
            (void)diarizer->numFramesProcessed();
        }
    });
    std::vector<std::unique_ptr<testsupport::TestThread>> feeders;
    for (int f = 0; f < 2; ++f)
        feeders.push_back(std::make_unique<testsupport::TestThread>([&] {
            for (int i = 0; i < 40; ++i) (void)diarizer->process(piece, std::nullopt);
        }));
    for (auto& feeder : feeders) feeder->join();
    done = true;
    reader.join();

    auto single = initialized();
    for (int i = 0; i < 80; ++i) (void)single->process(piece, std::nullopt);
    EXPECT_EQ(diarizer->numFramesProcessed(), single->numFramesProcessed());
    EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), single->timeline()->numFinalizedFrames());
}

TEST(SortformerDiarizer, RefusesAChunkGeometryItCannotComputeWith) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    config.chunkRightContext = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_THROW(SortformerDiarizer{config}, SortformerError);
    config = SortformerConfig::defaultConfig();
    config.chunkLeftContext = -1;
    EXPECT_THROW(SortformerDiarizer{config}, SortformerError);
}

}  // namespace
}  // namespace sonavex
