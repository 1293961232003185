// The recogniser over the real batch recogniser and the v3 fixture models,
// whose scripted audio says which token each frame yields.
#include <gtest/gtest.h>

#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/Sonavex/vocabulary/SlidingWindowTestSupport.h"

using namespace sonavex;

namespace {

constexpr std::size_t second = 16000;

// The streaming preset with a 10 s chunk: contexts and chunk are whole
// frames, so every window starts on a frame the fixtures can read.
const SlidingWindowAsrConfig aligned{10.0, 1.0, 2.0, 2.0, 10.0, 0.8};

struct ScriptedStream {
    std::vector<float> samples;
    std::vector<int> tokens;
    std::vector<std::size_t> frames;
};

// 60 s with five tokens in the middle of every 10 s chunk. The 4 s around
// each chunk boundary that two windows decode stay silent: how the batch
// recogniser merges a repetition there is its own affair.
ScriptedStream scriptedMinute() {
    ScriptedStream stream;
    std::map<std::size_t, wrenly_test::ScriptedFrame> script;
    int token = 100;
    for (std::size_t chunk = 0; chunk < 6; ++chunk) {
        for (std::size_t frame = chunk * 125 + 30; frame <= chunk * 125 + 90; frame += 15, ++token) {
            script[frame] = {token, 1, 0.95f};
            stream.tokens.push_back(token);
            stream.frames.push_back(frame);
        }
    }
    stream.samples = asrtest::scriptedSamples(60 * second, script);
    return stream;
}

std::vector<SlidingWindowTranscriptionUpdate> drain(SlidingWindowUpdateStream& updates) {
    std::vector<SlidingWindowTranscriptionUpdate> all;
    while (auto update = updates.tryNext()) all.push_back(std::move(*update));
    return all;
}

void expectScriptedTokensOnce(const std::vector<SlidingWindowTranscriptionUpdate>& updates,
                              const ScriptedStream& stream) {
    std::vector<int> tokens;
    std::vector<double> starts;
    for (const auto& update : updates) {
        tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
        for (const auto& timing : update.tokenTimings) starts.push_back(timing.startTime);
    }
    ASSERT_EQ(tokens, stream.tokens);
    ASSERT_EQ(starts.size(), stream.frames.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], stream.frames[i] * 0.08, 1e-9) << i;
}

}  // namespace

TEST(SlidingWindowRecognition, DecodesEachScriptedTokenOnceOnTheStreamTimeLine) {
    const ScriptedStream stream = scriptedMinute();
    SlidingWindowAsrManager manager(aligned);
    manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    for (std::size_t at = 0; at < stream.samples.size(); at += second)
        manager.streamAudio(platform::AudioPCMBuffer::fromInterleaved(
            {16000.0, 1}, std::span<const float>(stream.samples).subspan(at, second)));
    const std::string text = manager.finish();
    expectScriptedTokensOnce(drain(*updates), stream);
    EXPECT_EQ(text.substr(0, 4), "w100");
}

TEST(SlidingWindowRecognition, AWindowTheModelRefusesIsSkippedAndRecognitionGoesOn) {
    swtest::LogCapture log("SlidingWindowASR");
    const ScriptedStream stream = scriptedMinute();
    // Under the default preset the windows after the first exceed what the fixtures accept.
    SlidingWindowAsrManager manager;
    manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    manager.streamAudio(
        platform::AudioPCMBuffer::fromInterleaved({16000.0, 1}, std::span<const float>(stream.samples).first(752000)));
    manager.finish();
    const auto published = drain(*updates);
    const std::size_t refused = log.countStartingWith("Model processing error: ");
    EXPECT_GE(refused, 1u);
    // Windows end at 17, 32 and 47 s, then the flush; only decoded ones publish.
    EXPECT_EQ(published.size() + refused, 4u);
    EXPECT_EQ(published.size(), log.countStartingWith("Chunk "));
    EXPECT_EQ(log.countStartingWith("Recovering from model processing error - resetting decoder state"), refused);
    EXPECT_EQ(log.countStartingWith("Successfully reset decoder state during error recovery"), refused);
    // The flush window after the refused ones is decoded and published.
    ASSERT_FALSE(published.empty());
    ASSERT_FALSE(published.back().tokenTimings.empty());
    EXPECT_GT(published.back().tokenTimings.back().startTime, 35.0);
}
