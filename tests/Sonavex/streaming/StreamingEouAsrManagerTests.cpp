// The end-of-utterance recogniser on the scripted fixture models: chunking,
// the debounce, the end of a stream, failures and loading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/StreamingEouAsrManager.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"

using sonavex::StreamingChunkSize;
using sonavex::StreamingEouAsrManager;
using namespace streamingtest;

namespace {

// A recogniser with the scripted models loaded and every callback and log line recorded.
struct Recorder {
    explicit Recorder(std::int64_t debounceMs = 1280, bool debugFeatures = false,
                      StreamingChunkSize size = StreamingChunkSize::ms320)
        : manager({}, size, debounceMs, debugFeatures) {
        manager.setLogObserver([this](sonavex::AppLogger::Level, const std::string& line) { log.add(line); });
        manager.setPartialCallback([this](const std::string& text) { add(partials, text); });
        manager.setEouCallback([this](const std::string& text) { add(endsOfUtterance, text); });
    }
    void load(const std::string& chunk = "320ms") { manager.loadModels(eouModelFolder(chunk)); }
    void feed(std::initializer_list<Segment> segments) {
        const auto audio = scriptedAudio(std::span(segments.begin(), segments.size()));
        EXPECT_EQ(manager.process(buffer16k(audio)), "");
    }
    void add(std::vector<std::string>& list, const std::string& text) {
        std::lock_guard lock(mutex);
        list.push_back(text);
    }

    StreamingEouAsrManager manager;
    LogLines log;
    std::mutex mutex;
    std::vector<std::string> partials;
    std::vector<std::string> endsOfUtterance;
};

const Segment s = Segment::silence();
Segment w(int group) {
    return Segment::spoken(group);
}

}  // namespace

TEST(StreamingEouAsrManager, DecodesEveryCompleteChunkAndKeepsTheOverlap) {
    struct Case {
        std::size_t samples;
        std::int64_t chunks;
        std::size_t left;
    };
    for (const Case c : {Case{10080, 1, 4960}, Case{15200, 2, 4960}, Case{10079, 0, 10079}, Case{20320, 3, 4960}}) {
        SCOPED_TRACE(c.samples);
        Recorder recorder;
        recorder.load();
        const std::vector<float> audio(c.samples, 0.0f);
        EXPECT_EQ(recorder.manager.process(buffer16k(audio)), "");
        EXPECT_EQ(recorder.manager.processedChunks(), c.chunks);
        EXPECT_EQ(recorder.manager.bufferedSampleCount(), c.left);
    }
}

TEST(StreamingEouAsrManager, EveryChunkSizeDecodesItsOwnModelSet) {
    struct Case {
        StreamingChunkSize size;
        const char* folder;
        std::int64_t chunks;
    };
    for (const Case c : {Case{StreamingChunkSize::ms160, "160ms", 2}, Case{StreamingChunkSize::ms320, "320ms", 2},
                         Case{StreamingChunkSize::ms1280, "1280ms", 3}}) {
        SCOPED_TRACE(c.folder);
        Recorder recorder(1280, false, c.size);
        recorder.load(c.folder);
        const auto shift = static_cast<std::size_t>(sonavex::shiftSamples(c.size));
        std::vector<float> audio;
        for (const Segment segment : {w(2), w(4), s}) appendSegment(audio, segment, shift);
        recorder.manager.process(buffer16k(audio));
        EXPECT_EQ(recorder.manager.processedChunks(), c.chunks);
        EXPECT_EQ(recorder.manager.getPartialTranscript(), word(2) + " " + word(4));
    }
    EXPECT_EQ(StreamingEouAsrManager({}, StreamingChunkSize::ms320).displayName(), "Parakeet EOU 120M (630ms)");
}

TEST(StreamingEouAsrManager, ConfirmsAnEndOfUtteranceAfterTheDebounce) {
    struct Case {
        const char* name;
        std::int64_t debounceMs;
        std::vector<Segment> segments;  // chunk k starts at segment k; the last one is look-ahead only
        std::vector<std::string> candidates;
        std::vector<std::string> confirmations;
        std::vector<std::string> endsOfUtterance;
    };
    const std::string first = word(2);
    const std::vector<Case> cases{
        {"five silent chunks",
         1280,
         {w(2), s, s, s, s, s, s},
         {"EOU candidate at chunk 1, starting debounce timer"},
         {"EOU confirmed at chunk 5 after 1280ms silence"},
         {first}},
        {"four are not enough",
         1280,
         {w(2), s, s, s, s, s},
         {"EOU candidate at chunk 1, starting debounce timer"},
         {},
         {}},
        {"text at chunk 3 clears the candidate",
         1280,
         {w(2), s, s, w(4), s, s, s, s, s, s},
         {"EOU candidate at chunk 1, starting debounce timer", "EOU candidate at chunk 4, starting debounce timer"},
         {"EOU confirmed at chunk 8 after 1280ms silence"},
         {first + " " + word(4)}},
        {"a chunk without any token clears it too",
         1280,
         {w(2), s, s, Segment::murmur(), s, s, s, s, s, s},
         {"EOU candidate at chunk 1, starting debounce timer", "EOU candidate at chunk 4, starting debounce timer"},
         {"EOU confirmed at chunk 8 after 1280ms silence"},
         {first}},
        {"a debounce of 0 confirms at once",
         0,
         {w(2), s, s},
         {"EOU candidate at chunk 1, starting debounce timer"},
         {"EOU confirmed at chunk 1 after 0ms silence"},
         {first}},
        {"a negative debounce as well",
         -5,
         {w(2), s, s},
         {"EOU candidate at chunk 1, starting debounce timer"},
         {"EOU confirmed at chunk 1 after 0ms silence"},
         {first}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(c.debounceMs);
        recorder.load();
        recorder.manager.process(buffer16k(scriptedAudio(c.segments)));
        EXPECT_EQ(recorder.log.containing("EOU candidate"), c.candidates);
        EXPECT_EQ(recorder.log.containing("EOU confirmed"), c.confirmations);
        EXPECT_EQ(recorder.endsOfUtterance, c.endsOfUtterance);
        EXPECT_EQ(recorder.manager.eouDetected(), !c.confirmations.empty());
    }
}

TEST(StreamingEouAsrManager, ConfirmsOncePerStreamWhilePartialsCarryTheWholeText) {
    Recorder recorder(0);
    recorder.load();
    recorder.feed({w(2), s, w(4), s, s, w(6), s});
    EXPECT_EQ(recorder.partials,
              (std::vector<std::string>{word(2), word(2) + " " + word(4), word(2) + " " + word(4) + " " + word(6)}));
    EXPECT_EQ(recorder.endsOfUtterance, (std::vector<std::string>{word(2)}));
    EXPECT_EQ(recorder.log.containing("EOU confirmed").size(), 1u);

    // After a reset the next stream may confirm again, from chunk 0 on.
    recorder.manager.reset();
    EXPECT_FALSE(recorder.manager.eouDetected());
    recorder.feed({s, s});
    EXPECT_EQ(recorder.endsOfUtterance, (std::vector<std::string>{word(2), ""}));
    EXPECT_EQ(recorder.log.containing("EOU confirmed").back(), "EOU confirmed at chunk 0 after 0ms silence");
}

TEST(StreamingEouAsrManager, FinishPadsTheRestAndReturnsTheWholeTranscriptOnce) {
    Recorder recorder(1280, true);
    recorder.load();
    std::vector<float> audio;
    appendSegment(audio, w(2), 3000);
    recorder.manager.appendAudio(buffer16k(audio));
    EXPECT_EQ(recorder.manager.processedChunks(), 0);
    EXPECT_EQ(recorder.manager.getPartialTranscript(), "");
    EXPECT_EQ(recorder.manager.finish(), word(2));
    EXPECT_EQ(recorder.manager.processedChunks(), 1);
    EXPECT_EQ(recorder.manager.bufferedSampleCount(), 0u);
    EXPECT_EQ(recorder.partials, (std::vector<std::string>{word(2)}));

    // 3000 samples and 7080 zeros make one whole chunk: 64 frames of 128 bands.
    hubtest::ScratchFolder scratch;
    recorder.manager.saveDebugFeatures(scratch.path() / "features.json");
    const auto saved = nlohmann::json::parse(hubtest::readFile(scratch.path() / "features.json"));
    EXPECT_EQ(saved["count"], 128 * 64);
    EXPECT_EQ(saved["mel_features"].size(), 128u * 64u);
    EXPECT_EQ(recorder.log.containing("Dumped 8192 features to ").size(), 1u);

    // The tokens went with the first finish; an empty buffer decodes nothing.
    EXPECT_EQ(recorder.manager.finish(), "");
    EXPECT_EQ(recorder.manager.processedChunks(), 1);
}

TEST(StreamingEouAsrManager, FinishDecodesEverythingAppendedWithoutProcessing) {
    Recorder recorder;
    recorder.load();
    std::vector<float> audio;
    for (int group = 1; group <= 5; ++group) appendSegment(audio, w(group));
    // The tail lies inside the last, padded chunk, beyond what the scripted encoder reads.
    appendSegment(audio, s, 30000 - audio.size());
    ASSERT_EQ(audio.size(), 30000u);
    recorder.manager.appendAudio(buffer16k(audio));
    EXPECT_EQ(recorder.manager.bufferedSampleCount(), 30000u);
    const std::string expected = word(1) + " " + word(2) + " " + word(3) + " " + word(4) + " " + word(5);
    EXPECT_EQ(recorder.manager.getPartialTranscript(), "");
    EXPECT_EQ(recorder.manager.finish(), expected);
    EXPECT_EQ(recorder.manager.processedChunks(), 5);
}

TEST(StreamingEouAsrManager, ResetAfterFinishStartsAFreshStream) {
    Recorder recorder;
    recorder.load();
    recorder.feed({w(2), s});
    EXPECT_EQ(recorder.manager.finish(), word(2));
    recorder.manager.reset();
    EXPECT_EQ(recorder.manager.processedChunks(), 0);
    // The same word again: the scripted joint network repeats a word only when
    // the decoder starts afresh, and chunk numbers start at 0.
    recorder.feed({s, w(2), s});
    EXPECT_EQ(recorder.log.containing("EOU candidate").back(), "EOU candidate at chunk 0, starting debounce timer");
    EXPECT_EQ(recorder.manager.finish(), word(2));
}

TEST(StreamingEouAsrManager, InjectedSilenceIsBufferedAndBadDurationsAreIgnored) {
    Recorder recorder;
    recorder.load();
    for (const double bad : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        recorder.manager.injectSilence(bad);
    EXPECT_EQ(recorder.manager.bufferedSampleCount(), 0u);
    recorder.manager.injectSilence(0.5);
    recorder.manager.injectSilence(0.00009);  // 1.44 samples, truncated
    EXPECT_EQ(recorder.manager.bufferedSampleCount(), 8001u);
    EXPECT_EQ(recorder.manager.processedChunks(), 0);
}

TEST(StreamingEouAsrManager, AChunkThatCannotBeDecodedStaysBuffered) {
    Recorder unloaded;
    const std::vector<float> audio(10080, 0.0f);
    try {
        unloaded.manager.process(buffer16k(audio));
        ADD_FAILURE() << "decoded without models";
    } catch (const sonavex::ASRError& error) {
        EXPECT_EQ(error.kind(), sonavex::ASRError::Kind::notInitialized);
        EXPECT_STREQ(error.what(), "AsrManager not initialized. Call initialize() first.");
    }
    EXPECT_EQ(unloaded.manager.bufferedSampleCount(), 10080u);

    hubtest::ScratchFolder scratch;
    std::filesystem::copy(eouModelFolder(), scratch.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(scratch.path() / "streaming_encoder.mlmodelc");
    std::filesystem::copy(eouCasesFolder() / "streaming_encoder_without_output.mlmodelc",
                          scratch.path() / "streaming_encoder.mlmodelc", std::filesystem::copy_options::recursive);
    Recorder broken;
    broken.manager.loadModels(scratch.path());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            broken.manager.process(buffer16k(attempt == 0 ? audio : std::vector<float>{}));
            ADD_FAILURE() << "decoded without an encoder output";
        } catch (const sonavex::ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Missing encoder output");
        }
    }
    EXPECT_EQ(broken.manager.bufferedSampleCount(), 10080u);
    EXPECT_EQ(broken.manager.processedChunks(), 0);
}

TEST(StreamingEouAsrManager, BuffersFromSeveralThreadsAreDecodedInOrderAndOnce) {
    Recorder recorder;
    recorder.load();
    // The first chunk's partial callback holds the first caller until the
    // others have queued behind it, one after another.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<bool> holding{false};
    recorder.manager.setPartialCallback([&](const std::string& text) {
        recorder.add(recorder.partials, text);
        std::unique_lock lock(gateMutex);
        holding = true;
        gateChanged.wait(lock, [&] { return open; });
    });
    const std::vector<Segment> segments{w(1), w(2), w(3), w(4), w(5), w(6), w(1), w(2), s};
    std::vector<std::thread> callers;
    const auto send = [&](std::size_t index) {
        std::vector<float> audio;
        appendSegment(audio, segments[index]);
        callers.emplace_back([&recorder, audio] { recorder.manager.process(buffer16k(audio)); });
    };
    send(0);
    callers.back().join();  // buffered: half a chunk
    send(1);
    while (!holding) std::this_thread::yield();
    for (std::size_t i = 2; i < segments.size(); ++i) {
        send(i);
        while (recorder.manager.queuedOperations() < i - 1) std::this_thread::yield();
    }
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    for (auto& caller : callers)
        if (caller.joinable()) caller.join();
    std::string expected;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) expected += (i ? " " : "") + word(segments[i].group);
    EXPECT_EQ(recorder.manager.getPartialTranscript(), expected);
    EXPECT_EQ(recorder.manager.processedChunks(), 8);
    EXPECT_EQ(recorder.partials.size(), 8u);
}
