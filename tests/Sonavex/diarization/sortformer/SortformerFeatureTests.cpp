#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/diarization/sortformer/SortformerFeatureLoader.h"
#include "Sonavex/diarization/sortformer/SortformerStreamingFeatures.h"

namespace sonavex {
namespace {

// A ramp of distinct values, so that a retained sample can be told apart.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3F * std::sin(0.05F * static_cast<float>(i));
    return samples;
}

const SortformerConfig& fast() {
    return SortformerConfig::defaultConfig();
}

TEST(SortformerStreamingFeatures, ComputesFramesOnlyOnceAChunkCanBeMade) {
    struct Case {
        std::size_t samples;
        std::int64_t target;
        std::int64_t frames;
        std::size_t leftInBuffer;
    };
    // Frame f spans samples 160 f - 256 up to 160 f + 256 of the stream,
    // padded with zeros before its start.
    const Case cases[] = {
        {16735, 104, 0, 16735},  // one sample short of 104 frames
        {16736, 104, 104, 352},  // the next frame's span stays
        {16895, 104, 104, 511},  // one sample short of a 105th frame
        {16896, 104, 105, 352},  // every frame the audio allows, at once
        {255, 1, 0, 255},        // short of the first frame's span
        {256, 1, 1, 256},        // the first frame needs no audio before it
        {399, 104, 0, 399},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        SortformerStreamingFeatures features(fast());
        const std::vector<float> audio = ramp(c.samples);
        features.appendAudio(audio);
        features.preprocessAudioToFeatureTarget(c.target);
        EXPECT_EQ(features.featureFrameCount(), c.frames);
        EXPECT_EQ(features.audioBuffer().size(), c.leftInBuffer);
        if (c.samples > c.leftInBuffer) {
            // The tail restarts the next computation, and the filter runs on
            // from the last removed sample.
            const std::size_t consumed = c.samples - c.leftInBuffer;
            EXPECT_EQ(features.lastAudioSample(), audio[consumed - 1]);
            EXPECT_EQ(features.audioBuffer().front(), audio[consumed]);
        } else {
            EXPECT_EQ(features.lastAudioSample(), 0.0F);
        }
    }
}

TEST(SortformerStreamingFeatures, LaterComputationsKeepOnlyTheNextFramesSpan) {
    SortformerStreamingFeatures features(fast());
    const std::vector<float> piece = ramp(1600);
    std::int64_t computations = 0;
    std::int64_t frames = 0;
    for (int i = 0; i < 60; ++i) {
        features.appendAudio(piece);
        features.preprocessAudioToFeatureTarget(features.standardTarget());
        if (features.featureFrameCount() != frames) {
            ++computations;
            EXPECT_GE(features.audioBuffer().size(), 512U - 160U);
            EXPECT_LT(features.audioBuffer().size(), 512U);
        }
        frames = features.featureFrameCount();
        while (features.getNextChunkFeatures()) {
        }
        frames = features.featureFrameCount();
    }
    EXPECT_GT(computations, 5);
}

TEST(SortformerStreamingFeatures, CutsChunksWithTheirContext) {
    SortformerStreamingFeatures features(fast());
    features.appendAudio(ramp(16000 * 3));
    features.preprocessAudioToFeatureTarget(features.standardTarget());
    ASSERT_EQ(features.featureFrameCount(), 299);

    auto first = features.getNextChunkFeatures();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->melLength, 104);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->mel.size(), 104U * 128U);
    // 8 frames of left context stay, everything else before the next content goes.
    EXPECT_EQ(features.startFeat(), 8);
    EXPECT_EQ(features.featureFrameCount(), 299 - 40);

    auto second = features.getNextChunkFeatures();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->melLength, 112);
    EXPECT_EQ(second->leftOffset, 8);
    // The second chunk's context starts where the first chunk's content ended.
    EXPECT_EQ(std::vector<float>(second->mel.begin(), second->mel.begin() + 128),
              std::vector<float>(first->mel.begin() + 40 * 128, first->mel.begin() + 41 * 128));
}

TEST(SortformerStreamingFeatures, CutsOnlyWithTheFullRightContext) {
    // 24256 samples give 151 frames and 24416 give 152; after the first chunk
    // 111 or 112 of them stay, with the next content at frame 8.
    struct Case {
        std::size_t samples;
        std::int64_t buffered;
        bool cut;
    };
    for (const Case c : {Case{24256, 111, false}, Case{24416, 112, true}}) {
        SCOPED_TRACE(c.samples);
        SortformerStreamingFeatures features(fast());
        features.appendAudio(ramp(c.samples));
        features.preprocessAudioToFeatureTarget(features.standardTarget());
        ASSERT_TRUE(features.getNextChunkFeatures());
        ASSERT_EQ(features.featureFrameCount(), c.buffered);
        ASSERT_EQ(features.startFeat(), 8);
        EXPECT_EQ(features.getNextChunkFeatures().has_value(), c.cut);
        EXPECT_EQ(features.featureFrameCount(), c.cut ? c.buffered - 48 : c.buffered);
    }
}

TEST(SortformerStreamingFeatures, FinalizationPaddingCoversOnlyWhatIsMissing) {
    SortformerStreamingFeatures fresh(fast());
    // Nothing buffered: one frame's span plus 55 hops make the 56 frames of
    // right context, less the half span of padding before the stream.
    EXPECT_EQ(fresh.exactFinalizationPaddingSamples(0, 0), 512 + 55 * 160 - 256);
    EXPECT_EQ(fresh.exactFinalizationPaddingSamples(6, 0), 512 + 103 * 160 - 256);

    SortformerStreamingFeatures computed(fast());
    computed.appendAudio(ramp(16880));
    computed.preprocessAudioToFeatureTarget(104);
    EXPECT_EQ(computed.exactFinalizationPaddingSamples(6, 0), 0);  // 104 frames are there
    // 496 samples stay; 8 more frames need 7 hops and one span.
    EXPECT_EQ(computed.exactFinalizationPaddingSamples(7, 0), 512 + 7 * 160 - 496);

    SortformerStreamingFeatures uncomputed(fast());
    uncomputed.appendAudio(ramp(16880));
    EXPECT_EQ(uncomputed.exactFinalizationPaddingSamples(6, 0), 0);  // the audio yields them
    EXPECT_EQ(uncomputed.exactFinalizationPaddingSamples(7, 0), 512 + 111 * 160 - 256 - 16880);
}

TEST(SortformerStreamingFeatures, FinalizationPaddingReportsOverflow) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t rightContext;
        std::int64_t target;
        std::string payload;
    };
    const Case cases[] = {
        {7, max, "Finalization remaining-frame expansion overflowed for " + std::to_string(max) + " frames."},
        {max / 4, 0, "Finalization right-context expansion overflowed for " + std::to_string(max / 4) + " frames."},
        {7, max / 8, "Finalization target feature frame calculation overflowed after adding right context."},
        {7, std::int64_t{1} << 59,
         "Finalization sample requirement overflowed for " + std::to_string((std::int64_t{1} << 62) + 56) +
             " feature frames."},
    };
    for (const Case& c : cases) {
        SortformerConfig config = fast();
        config.chunkRightContext = c.rightContext;
        const SortformerStreamingFeatures features(config);
        try {
            (void)features.exactFinalizationPaddingSamples(c.target, 0);
            ADD_FAILURE() << "no error for " << c.payload;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::invalidState);
            EXPECT_EQ(std::string(error.what()), "Invalid state: " + c.payload);
        }
    }
}

// However the audio arrives, the stream's chunks are those of the whole
// recording, once the stream ends in the silence past the recording's end.
TEST(SortformerStreamingFeatures, StreamedChunksEqualTheWholeRecordingsHoweverTheAudioIsSliced) {
    const std::vector<float> audio = ramp(5 * 16000 + 37);
    SortformerFeatureLoader loader(fast(), audio);
    std::vector<SortformerFeatureLoader::Chunk> whole;
    while (auto chunk = loader.next()) whole.push_back(std::move(*chunk));
    ASSERT_EQ(whole.size(), 9U);

    for (const std::size_t piece : {std::size_t{1}, std::size_t{159}, std::size_t{160}, std::size_t{161},
                                    std::size_t{1600}, std::size_t{4801}, audio.size()}) {
        SCOPED_TRACE(piece);
        SortformerStreamingFeatures features(fast());
        std::vector<SortformerStreamingFeatures::Chunk> streamed;
        const auto cutAll = [&] {
            features.preprocessAudioToFeatureTarget(features.standardTarget());
            while (auto chunk = features.getNextChunkFeatures()) streamed.push_back(std::move(*chunk));
        };
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            features.appendAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
            cutAll();
        }
        // The whole recording's analysis pads half a frame span and frames
        // every hop that starts within it.
        features.appendSilence(256 + 112);
        cutAll();
        ASSERT_EQ(streamed.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(streamed[i].melLength, whole[i].chunkLength) << i;
            EXPECT_EQ(streamed[i].leftOffset, whole[i].leftOffset) << i;
            EXPECT_TRUE(streamed[i].mel == whole[i].chunkFeatures) << i;
        }
    }
}

TEST(SortformerFeatureLoader, HandsOutEveryWholeChunkOfARecording) {
    SortformerFeatureLoader loader(fast(), ramp(160000));
    EXPECT_EQ(loader.featLength(), 1001);
    EXPECT_EQ(loader.numChunks(), 19);
    int handedOut = 0;
    while (auto chunk = loader.next()) {
        const bool first = handedOut == 0;
        EXPECT_EQ(chunk->leftOffset, first ? 0 : 8);
        EXPECT_EQ(chunk->chunkLength, first ? 104 : 112);
        EXPECT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(chunk->chunkLength * 128));
        EXPECT_EQ(chunk->rightOffset, 56);
        ++handedOut;
    }
    EXPECT_EQ(handedOut, 19);
    EXPECT_FALSE(loader.next());

    SortformerFeatureLoader empty(fast(), {});
    EXPECT_EQ(empty.numChunks(), 0);
    EXPECT_FALSE(empty.next());
}

}  // namespace
}  // namespace sonavex
