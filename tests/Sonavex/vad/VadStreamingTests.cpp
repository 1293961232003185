// Speech events on a stream: the hysteresis, event positions and times, short
// chunks, failures, and streams sharing one manager.
#include <gtest/gtest.h>

#include <thread>

#include "Sonavex/vad/VadManager.h"
#include "tests/Sonavex/vad/VadTestSupport.h"

using namespace sonavex;
using namespace vadtest;
using Kind = VadStreamEvent::Kind;

namespace {

// A chunk of the stream: its peak (so its probability) and length.
struct StreamChunk {
    float probability;
    std::size_t samples = 4096;
};

// The event of each chunk, in order (nullopt for none).
std::vector<std::optional<VadStreamEvent>> streamEvents(VadManager& manager, const std::vector<StreamChunk>& chunks,
                                                        const VadSegmentationConfig& config, bool returnSeconds,
                                                        int timeResolution,
                                                        std::vector<VadStreamState>* states = nullptr) {
    std::vector<std::optional<VadStreamEvent>> events;
    VadStreamState state = manager.makeStreamState();
    for (const StreamChunk& chunk : chunks) {
        const VadStreamResult result = manager.processStreamingChunk(chunkWithPeak(chunk.probability, chunk.samples),
                                                                     state, config, returnSeconds, timeResolution);
        EXPECT_EQ(result.probability, chunk.probability);
        state = result.state;
        if (states) states->push_back(state);
        events.push_back(result.event);
    }
    return events;
}

std::vector<StreamChunk> chunksOf(std::initializer_list<float> probabilities) {
    std::vector<StreamChunk> chunks;
    for (const float probability : probabilities) chunks.push_back({probability});
    return chunks;
}

struct StreamCase {
    const char* name;
    std::vector<StreamChunk> chunks;
    VadSegmentationConfig config;
    bool returnSeconds;
    int timeResolution;
    // (chunk index, event) for every chunk that has one.
    std::vector<std::pair<std::size_t, VadStreamEvent>> expected;
};

}  // namespace

TEST(VadStreaming, EmitsSpeechStartsAndEndsAtThePaddedPositions) {
    VadSegmentationConfig shortSilence;
    shortSilence.minSilenceDuration = 0.05;
    VadSegmentationConfig explicitExit;
    explicitExit.negativeThreshold = 0.5f;
    const std::vector<StreamCase> cases = {
        {"speech in the first chunk", chunksOf({0.9f}), {}, false, 1, {{0, {Kind::speechStart, 0, std::nullopt}}}},
        {"speech first in the third chunk",
         chunksOf({0.1f, 0.1f, 0.9f}),
         {},
         true,
         1,
         {{2, {Kind::speechStart, 6592, 0.4}}}},
        {"silence from chunk 3 ends speech with chunk 6",
         chunksOf({0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}),
         {},
         true,
         2,
         {{2, {Kind::speechStart, 6592, 0.41}}, {6, {Kind::speechEnd, 13888, 0.87}}}},
        {"a chunk above entry cancels the counted silence",
         chunksOf({0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}),
         {},
         false,
         1,
         {{0, {Kind::speechStart, 0, std::nullopt}}, {7, {Kind::speechEnd, 16384 + 1600, std::nullopt}}}},
        {"chunks between the thresholds change nothing",
         chunksOf({0.8f, 0.9f, 0.1f, 0.8f, 0.8f, 0.8f, 0.1f, 0.1f}),
         {},
         false,
         1,
         {{1, {Kind::speechStart, 4096 - 1600, std::nullopt}}, {6, {Kind::speechEnd, 8192 + 1600, std::nullopt}}}},
        {"a short final chunk counts its own length",
         {{0.9f}, {0.1f}, {0.1f, 1000}},
         shortSilence,
         false,
         1,
         {{0, {Kind::speechStart, 0, std::nullopt}}, {2, {Kind::speechEnd, 8192 + 1600 - 1000, std::nullopt}}}},
        {"an explicit exit threshold of 0.5 enters at 0.65",
         chunksOf({0.64f, 0.66f, 0.55f, 0.49f, 0.4f, 0.4f, 0.4f}),
         explicitExit,
         false,
         1,
         {{1, {Kind::speechStart, 4096 - 1600, std::nullopt}}, {6, {Kind::speechEnd, 12288 + 1600, std::nullopt}}}},
    };
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    for (const StreamCase& test : cases) {
        std::vector<std::optional<VadStreamEvent>> expected(test.chunks.size());
        for (const auto& [index, event] : test.expected) expected[index] = event;
        EXPECT_EQ(streamEvents(manager, test.chunks, test.config, test.returnSeconds, test.timeResolution), expected)
            << test.name;
    }
}

TEST(VadStreaming, CarriesTheSilenceStartAndTheSampleCountInTheState) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    std::vector<VadStreamState> states;
    (void)streamEvents(manager, {{0.1f}, {0.9f}, {0.1f}, {0.1f, 1000}, {0.9f, 5000}}, {}, false, 1, &states);
    ASSERT_EQ(states.size(), 5u);
    const std::vector<std::tuple<bool, std::optional<std::int64_t>, std::int64_t>> expected = {
        {false, std::nullopt, 4096}, {true, std::nullopt, 8192},  {true, 12288, 12288},
        {true, 12288, 13288},        {true, std::nullopt, 18288},
    };
    for (std::size_t k = 0; k < states.size(); ++k) {
        EXPECT_EQ(std::make_tuple(states[k].triggered, states[k].tempEndSample, states[k].processedSamples),
                  expected[k])
            << k;
        EXPECT_EQ(states[k].modelState.hiddenState, std::vector<float>(128, static_cast<float>(k + 1)));
    }
    EXPECT_EQ(VadStreamState::initial(), manager.makeStreamState());
}

TEST(VadStreaming, AFailingChunkLeavesTheCallersStateAsItWas) {
    VadManager working(VadConfig::defaultConfig(), fixtureModel());
    VadManager broken(VadConfig::defaultConfig(), fixtureModel("silero-vad-missing-output"));
    const VadStreamState state = working.processStreamingChunk(chunkWithPeak(0.9f), working.makeStreamState()).state;
    const VadStreamState before = state;
    EXPECT_THROW((void)broken.processStreamingChunk(chunkWithPeak(0.1f), state), VadError);
    EXPECT_EQ(state, before);
    const VadStreamResult resumed = working.processStreamingChunk(chunkWithPeak(0.9f), state);
    EXPECT_EQ(resumed.state.processedSamples, 8192);
    EXPECT_FALSE(resumed.event);
}

TEST(VadStreaming, StreamsInterleavedOnOneManagerFromTwoThreadsMatchEachAlone) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    std::vector<StreamChunk> first, second;
    for (int k = 0; k < 200; ++k) {
        first.push_back({(k / 7) % 2 == 0 ? 0.95f : 0.05f});
        second.push_back({(k / 5) % 3 == 0 ? 0.9f : 0.3f, static_cast<std::size_t>(k % 9 == 8 ? 3000 : 4096)});
    }
    std::vector<VadStreamState> firstAloneStates, secondAloneStates, firstStates, secondStates;
    const auto firstAlone = streamEvents(manager, first, {}, true, 3, &firstAloneStates);
    const auto secondAlone = streamEvents(manager, second, {}, true, 3, &secondAloneStates);

    std::vector<std::optional<VadStreamEvent>> firstTogether, secondTogether;
    {
        std::jthread a([&] { firstTogether = streamEvents(manager, first, {}, true, 3, &firstStates); });
        std::jthread b([&] { secondTogether = streamEvents(manager, second, {}, true, 3, &secondStates); });
    }
    EXPECT_EQ(firstTogether, firstAlone);
    EXPECT_EQ(secondTogether, secondAlone);
    EXPECT_EQ(firstStates, firstAloneStates);
    EXPECT_EQ(secondStates, secondAloneStates);
}
