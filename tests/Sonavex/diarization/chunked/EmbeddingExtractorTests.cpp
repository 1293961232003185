// Speaker embeddings on the scripted embedding model and on a probe model
// whose "embedding" shows what it was given: every 1250th waveform sample of
// row 0 (128 values), then the first 128 values of mask row 0.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Sonavex/diarization/chunked/EmbeddingExtractor.h"
#include "platform/ml/MLModel.h"
#include "tests/Sonavex/diarization/chunked/DiarizerTestSupport.h"

using namespace sonavex;
using namespace diarizertest;

namespace {

constexpr std::size_t kProbeSamples = 128;

EmbeddingExtractor extractor(const std::string& variant = "diarizer") {
    return EmbeddingExtractor(platform::MLModel::load(fixtureFolder(variant) / embeddingFile));
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i + 1) / 1e6f;
    return values;
}

std::vector<float> probedWaveform(const std::vector<float>& embedding) {
    return {embedding.begin(), embedding.begin() + kProbeSamples};
}
std::vector<float> probedMask(const std::vector<float>& embedding) {
    return {embedding.begin() + kProbeSamples, embedding.end()};
}

bool allZero(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return value == 0.0f; });
}

}  // namespace

TEST(EmbeddingExtractor, GivesEachVoiceOfItsMaskAndSkipsMasksBelowTheThreshold) {
    std::vector<float> audio(chunkSamples, 0.0f);
    Script{audio}.speak(0, 20, speaker0, 7);
    Script{audio}.speak(20, 40, speaker1, 9);
    std::vector<float> first(frameCount, 0.0f);
    std::fill_n(first.begin(), 20, 1.0f);
    std::vector<float> second(frameCount, 0.0f);
    std::fill_n(second.begin() + 20, 9, 1.0f);
    second[29] = 0.5f;  // sums to 9.5
    std::vector<float> third(frameCount, 0.0f);
    std::fill_n(third.begin() + 20, 10, 1.0f);  // sums to exactly 10

    auto embeddings = extractor().getEmbeddings(audio, {first, second, third}, 10.0f);

    ASSERT_EQ(embeddings.size(), 3u);
    for (const auto& embedding : embeddings) ASSERT_EQ(embedding.size(), 256u);
    EXPECT_FLOAT_EQ(embeddings[0][7], 0.4f);
    EXPECT_FLOAT_EQ(std::accumulate(embeddings[0].begin(), embeddings[0].end(), 0.0f), 0.4f);
    EXPECT_TRUE(allZero(embeddings[1]));
    EXPECT_FLOAT_EQ(embeddings[2][9], 0.2f);
    EXPECT_TRUE(extractor().getEmbeddings(audio, {}, 10.0f).empty());
}

TEST(EmbeddingExtractor, ShortAudioIsRepeatedAndTheMaskCutToTheFramesItCovers) {
    struct Case {
        std::size_t audioLength;
        std::size_t frames;
        std::size_t keptFrames;
    };
    for (const Case& c :
         std::vector<Case>{{40000, 100, 25}, {80000, 100, 50}, {160000, 100, 100}, {200000, 100, 100}, {0, 100, 0}}) {
        SCOPED_TRACE(c.audioLength);
        const std::vector<float> audio = ramp(c.audioLength);
        std::vector<float> mask(c.frames);
        for (std::size_t i = 0; i < c.frames; ++i) mask[i] = static_cast<float>(i + 1);

        const auto embedding = extractor("diarizer-probe").getEmbeddings(audio, {mask}, 10.0f).at(0);

        const std::vector<float> waveform = probedWaveform(embedding);
        for (std::size_t i = 0; i < kProbeSamples; ++i) {
            const std::size_t position = i * 1250;
            const float expected = c.audioLength == 0 ? 0.0f : audio[position % c.audioLength];
            ASSERT_EQ(waveform[i], expected) << "sample " << position;
        }
        const std::vector<float> seen = probedMask(embedding);
        for (std::size_t frame = 0; frame < c.frames; ++frame) {
            const float expected = c.keptFrames == 0 ? 0.0f : mask[frame % c.keptFrames];
            ASSERT_EQ(seen[frame], expected) << "frame " << frame;
        }
    }
}

TEST(EmbeddingExtractor, MasksOfAnotherLengthAreFittedToTheFirst) {
    const std::vector<float> audio(chunkSamples, 0.0f);
    const std::vector<float> first(100, 1.0f);
    const std::vector<float> longer(150, 2.0f);
    const std::vector<float> shorter(40, 3.0f);
    const auto embeddings = extractor("diarizer-probe").getEmbeddings(audio, {first, longer, shorter}, 10.0f);
    ASSERT_EQ(embeddings.size(), 3u);
    const std::vector<float> longerSeen = probedMask(embeddings[1]);
    const std::vector<float> shorterSeen = probedMask(embeddings[2]);
    for (std::size_t frame = 0; frame < kProbeSamples; ++frame) {
        EXPECT_EQ(longerSeen[frame], frame < 100 ? 2.0f : 0.0f) << frame;
        EXPECT_EQ(shorterSeen[frame], frame < 40 ? 3.0f : 0.0f) << frame;
    }
}

TEST(EmbeddingExtractor, AMissingOrTooSmallOutputGivesTheAllZeroEmbedding) {
    std::vector<float> audio(chunkSamples, 0.0f);
    Script{audio}.speak(0, 50, speaker0, 3);
    std::vector<float> mask(frameCount, 0.0f);
    std::fill_n(mask.begin(), 50, 1.0f);
    for (const std::string variant : {"diarizer-missing-outputs", "diarizer-short-embedding"}) {
        const auto embeddings = extractor(variant).getEmbeddings(audio, {mask, mask}, 10.0f);
        ASSERT_EQ(embeddings.size(), 2u) << variant;
        for (const auto& embedding : embeddings) {
            EXPECT_EQ(embedding.size(), 256u) << variant;
            EXPECT_TRUE(allZero(embedding)) << variant;
        }
    }
}
