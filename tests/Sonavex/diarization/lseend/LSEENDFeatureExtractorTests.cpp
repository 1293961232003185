// LS-EEND features, offline and streamed, with the front end of the
// published models: window 200, hop 80, FFT 256, 23 mel bands, 7 frames of
// context, 10 analysis frames per model frame (blocks of 800 samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "LSEENDMetadataSupport.h"
#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDOfflineFeatureExtractor.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingFeatureExtractor.h"

using namespace sonavex;
using lseendtest::metadataWith;

namespace {

constexpr std::int64_t bands = 23;
constexpr std::int64_t width = 345;

// Two tones over noise, so that every band moves from frame to frame.
std::vector<float> speechLikeAudio(std::size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / 8000.0f;
        audio[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * t) * std::sin(3.0f * t) +
                   0.2f * std::sin(2.0f * 3.14159265f * 1300.0f * t) + noise(random);
    }
    return audio;
}

bool sameBits(const LSEENDMatrix& a, const LSEENDMatrix& b) {
    return a.rows() == b.rows() && a.columns() == b.columns() && a.values().size() == b.values().size() &&
           std::memcmp(a.values().data(), b.values().data(), a.values().size() * sizeof(float)) == 0;
}

// Slot s of a spliced row: the mel values of one analysis frame.
std::vector<float> slot(const LSEENDMatrix& features, std::int64_t row, std::int64_t s) {
    const auto values = features.row(row).subspan(static_cast<std::size_t>(s * bands), bands);
    return {values.begin(), values.end()};
}

LSEENDMatrix streamAll(LSEENDStreamingFeatureExtractor& extractor, std::span<const float> audio) {
    return extractor.pushAudio(audio).appendingRows(extractor.finalize());
}

}  // namespace

TEST(LSEENDOfflineFeatureExtractor, FramesNeedWholeBlocksAndStartFromZeroContext) {
    LSEENDOfflineFeatureExtractor extractor(metadataWith());
    const LSEENDMatrix tooShort = extractor.extractFeatures(speechLikeAudio(799));
    EXPECT_EQ(tooShort.rows(), 0);
    EXPECT_EQ(tooShort.columns(), width);

    const LSEENDMatrix one = extractor.extractFeatures(speechLikeAudio(800));
    ASSERT_EQ(one.rows(), 1);
    ASSERT_EQ(one.columns(), width);
    const std::vector<float> zeros(bands, 0.0f);
    // Slots 0 … 6 lie before the signal; slot 7 is frame 0, which is its own mean.
    for (std::int64_t s = 0; s <= 7; ++s) EXPECT_EQ(slot(one, 0, s), zeros) << "slot " << s;
    for (std::int64_t s = 8; s < 15; ++s) EXPECT_NE(slot(one, 0, s), zeros) << "slot " << s;

    EXPECT_EQ(extractor.extractFeatures(speechLikeAudio(8000)).rows(), 10);
    EXPECT_EQ(extractor.extractFeatures(speechLikeAudio(8799)).rows(), 10);
}

TEST(LSEENDStreamingFeatureExtractor, AnyPiecesGiveTheOfflineFramesBitForBit) {
    const std::vector<float> audio = speechLikeAudio(8000);
    LSEENDOfflineFeatureExtractor offline(metadataWith());
    const LSEENDMatrix expected = offline.extractFeatures(audio);
    ASSERT_EQ(expected.rows(), 10);

    std::mt19937 random(2024);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        LSEENDStreamingFeatureExtractor streaming(metadataWith());
        std::uniform_int_distribution<std::size_t> pieceSize(0, run % 2 == 0 ? 40 : 1500);
        LSEENDMatrix streamed = LSEENDMatrix::empty(width);
        for (std::size_t at = 0; at < audio.size();) {
            const std::size_t size = std::min(pieceSize(random), audio.size() - at);
            streamed = streamed.appendingRows(streaming.pushAudio(std::span(audio).subspan(at, size)));
            at += size;
            // Only the next frame's audio and the next model frame's context are held.
            EXPECT_LE(streaming.bufferedSamples(), 256u + size);
            EXPECT_LE(streaming.bufferedFeatureRows(), 2 * 7 + 1 + 10);
        }
        streamed = streamed.appendingRows(streaming.finalize());
        EXPECT_TRUE(sameBits(streamed, expected));
    }
}

TEST(LSEENDStreamingFeatureExtractor, EmitsFramesOnceTheirRightContextArrives) {
    struct Case {
        std::size_t samples;
        std::int64_t pushed, finalized, offline;
    };
    // 700: frames 0 … 7 are complete, but no whole block remains at the end.
    // 8688 is exactly the span of analysis frame 107, the right edge of model frame 10.
    const Case cases[] = {{0, 0, 0, 0}, {700, 1, 0, 0}, {8000, 10, 0, 10}, {8687, 10, 0, 10}, {8688, 11, 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<float> audio = speechLikeAudio(c.samples);
        LSEENDStreamingFeatureExtractor streaming(metadataWith());
        const LSEENDMatrix pushed = streaming.pushAudio(audio);
        const LSEENDMatrix finalized = streaming.finalize();
        EXPECT_EQ(pushed.rows(), c.pushed);
        EXPECT_EQ(finalized.rows(), c.finalized);
        EXPECT_EQ(pushed.columns(), width);
        EXPECT_EQ(finalized.columns(), width);
        const LSEENDMatrix offline = LSEENDOfflineFeatureExtractor(metadataWith()).extractFeatures(audio);
        EXPECT_EQ(offline.rows(), c.offline);
        EXPECT_TRUE(sameBits(pushed.slicingRows(0, c.offline), offline));
    }
}

TEST(LSEENDStreamingFeatureExtractor, WiderModelInputsKeepZerosBeyondTheSplicedFrame) {
    const std::vector<float> audio = speechLikeAudio(1600);
    LSEENDStreamingFeatureExtractor streaming(metadataWith({{"input_dim", 350}, {"n_mels", 23}, {"context_recp", 7}}));
    const LSEENDMatrix features = streamAll(streaming, audio);
    ASSERT_EQ(features.columns(), 350);
    ASSERT_EQ(features.rows(), 2);
    const auto tail = features.row(1).subspan(width);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](float v) { return v == 0.0f; }));
    LSEENDStreamingFeatureExtractor narrow(metadataWith());
    const LSEENDMatrix reference = streamAll(narrow, audio);
    EXPECT_TRUE(sameBits(features.prefixingColumns(width), reference));
}

TEST(LSEENDFeatureConfig, CopiesTheResolvedValues) {
    const LSEENDFeatureConfig config(metadataWith({{"sample_rate", 16000}, {"hop_length", 160}}));
    EXPECT_EQ(config, (LSEENDFeatureConfig{metadataWith({{"sample_rate", 16000}, {"hop_length", 160}})}));
    EXPECT_EQ(std::vector<std::int64_t>({config.sampleRate, config.winLength, config.hopLength, config.nFFT,
                                         config.nMels, config.contextRecp, config.subsampling, config.inputDim}),
              std::vector<std::int64_t>({16000, 200, 160, 256, 23, 7, 10, 345}));
    EXPECT_EQ(config.stableBlockSize(), 1600);
    EXPECT_NE(std::hash<LSEENDFeatureConfig>{}(config),
              std::hash<LSEENDFeatureConfig>{}(LSEENDFeatureConfig(metadataWith())));
}

TEST(LSEENDFeatureExtractors, RefuseConfigurationsTheyCannotServe) {
    const nlohmann::json refused[] = {
        {{"hop_length", 0}},
        {{"hop_length", 300}},
        {{"win_length", 300}, {"n_fft", 256}},
        {{"subsampling", 16}},
        {{"context_recp", -1}, {"n_mels", 23}},
        {{"n_mels", 0}},
        {{"sample_rate", 0}},
        {{"input_dim", 344}, {"n_mels", 23}, {"context_recp", 7}},
        {{"n_fft", 4294967296}},
    };
    for (const auto& overrides : refused) {
        SCOPED_TRACE(overrides.dump());
        const LSEENDModelMetadata metadata = metadataWith(overrides);
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0)
                    LSEENDOfflineFeatureExtractor{metadata};
                else
                    LSEENDStreamingFeatureExtractor{metadata};
                ADD_FAILURE() << "built";
            } catch (const LSEENDError& error) {
                EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidMetadata) << error.what();
            }
        }
    }
}
