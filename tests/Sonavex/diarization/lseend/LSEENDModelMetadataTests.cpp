// Decoding of the LS-EEND metadata, the values derived from it, and the
// texts of the LS-EEND errors.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "LSEENDMetadataSupport.h"
#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"

using namespace sonavex;
using lseendtest::metadataWith;
using lseendtest::requiredMetadataKeys;
using json = nlohmann::json;

TEST(LSEENDModelMetadata, RequiredKeysAloneResolveTheDefaultFrontEnd) {
    const auto metadata = LSEENDModelMetadata::decode(requiredMetadataKeys().dump());
    EXPECT_EQ(metadata.resolvedWinLength(), 200);
    EXPECT_EQ(metadata.resolvedHopLength(), 80);
    EXPECT_EQ(metadata.resolvedFFTSize(), 256);
    EXPECT_EQ(metadata.resolvedContextRecp(), 7);
    EXPECT_EQ(metadata.resolvedMelCount(), 23);
    EXPECT_EQ(metadata.resolvedSampleRate(), 8000);
    EXPECT_EQ(metadata.resolvedSubsampling(), 10);
    EXPECT_DOUBLE_EQ(metadata.streamingLatencySeconds(), 0.086);
    EXPECT_EQ(metadata.stateShapes().topBuffer, (std::vector<std::int64_t>{1, 100, 256}));
    EXPECT_EQ(metadata.maxNspks(), 6);
    EXPECT_FALSE(metadata.computePrecision().has_value());
}

TEST(LSEENDModelMetadata, DerivedValuesFollowTheDocument) {
    struct Case {
        const char* name;
        json overrides;
        std::int64_t fft, context, mels, subsampling;
        double latency;
    };
    const Case cases[] = {
        {"context from the given mel count", {{"n_mels", 69}}, 256, 2, 69, 10, (2 * 80 + 128) / 8000.0},
        {"zero context keeps the whole input", {{"context_recp", 0}}, 256, 0, 345, 10, 128 / 8000.0},
        {"negative context keeps the whole input", {{"context_recp", -3}}, 256, -3, 345, 10, (-240 + 128) / 8000.0},
        {"window 400 rounds the FFT up", {{"win_length", 400}}, 512, 7, 23, 10, (560 + 256) / 8000.0},
        {"window 256 is kept", {{"win_length", 256}}, 256, 7, 23, 10, (560 + 128) / 8000.0},
        {"narrow input", {{"input_dim", 10}}, 256, 0, 10, 10, 128 / 8000.0},
        {"given values win",
         {{"sample_rate", 16000}, {"hop_length", 160}, {"n_fft", 400}, {"subsampling", 4}, {"conv_delay", 2}},
         400,
         7,
         23,
         4,
         (7 * 160 + 200 + 2 * 4 * 160) / 16000.0},
        {"subsampling rounds the hop rate",
         {{"frame_hz", 12.5}, {"hop_length", 81}},
         256,
         7,
         23,
         7,
         (7 * 81 + 128) / 8000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto metadata = metadataWith(c.overrides);
        EXPECT_EQ(metadata.resolvedFFTSize(), c.fft);
        EXPECT_EQ(metadata.resolvedContextRecp(), c.context);
        EXPECT_EQ(metadata.resolvedMelCount(), c.mels);
        EXPECT_EQ(metadata.resolvedSubsampling(), c.subsampling);
        EXPECT_DOUBLE_EQ(metadata.streamingLatencySeconds(), c.latency);
    }
}

TEST(LSEENDModelMetadata, MalformedDocumentsFailWithTheDecodersError) {
    json withoutTopBuffer = requiredMetadataKeys();
    withoutTopBuffer["state_shapes"].erase("top_buffer");
    json withoutFrameRate = requiredMetadataKeys();
    withoutFrameRate.erase("frame_hz");
    EXPECT_THROW((void)LSEENDModelMetadata::fromJson(withoutTopBuffer), json::exception);
    EXPECT_THROW((void)LSEENDModelMetadata::fromJson(withoutFrameRate), json::exception);
    for (const json& wrong : {json{{"input_dim", "345"}}, json{{"input_dim", 34.5}}, json{{"n_mels", true}},
                              json{{"sample_rate", 18446744073709551615ull}}, json{{"compute_precision", 16}},
                              json{{"state_shapes", {{"top_buffer", {1, "x"}}}}}}) {
        SCOPED_TRACE(wrong.dump());
        EXPECT_THROW((void)metadataWith(wrong), json::exception);
    }
    EXPECT_THROW((void)LSEENDModelMetadata::decode("{\"input_dim\": 345"), json::exception);
    EXPECT_EQ(metadataWith({{"input_dim", 345.0}, {"compute_precision", "float16"}}).inputDim(), 345);
}

TEST(LSEENDModelMetadata, NumbersTheDerivedValuesCannotHoldAreRefused) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    const std::pair<json, std::string> cases[] = {
        {{{"win_length", largest}}, "\"win_length\""},
        {{{"input_dim", smallest}, {"n_mels", 1}}, "\"input_dim\""},
        {{{"context_recp", largest / 2 + 1}}, "\"context_recp\""},
        {{{"frame_hz", 1e300}}, "\"frame_hz\""},
        {{{"frame_hz", 1e300}, {"subsampling", 10}}, "\"frame_hz\""},
        {{{"conv_delay", largest / 100}}, "\"conv_delay\""},
        {{{"context_recp", largest / 80 + 1}, {"n_mels", 1}}, "\"context_recp\""},
    };
    for (const auto& [overrides, field] : cases) {
        SCOPED_TRACE(overrides.dump());
        try {
            (void)metadataWith(overrides);
            ADD_FAILURE() << "decoded";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidMetadata);
            EXPECT_TRUE(std::string(error.what()).starts_with("Invalid LS-EEND metadata: " + field)) << error.what();
        }
    }
}

TEST(LSEENDError, DescriptionIsThePrefixFollowedByTheDetail) {
    const std::pair<LSEENDError, std::string> cases[] = {
        {LSEENDError::invalidMetadata("x"), "Invalid LS-EEND metadata: x"},
        {LSEENDError::invalidMatrixShape("x"), "Invalid LS-EEND matrix shape: x"},
        {LSEENDError::unsupportedAudio("x"), "Unsupported LS-EEND audio input: x"},
        {LSEENDError::modelPredictionFailed("x"), "LS-EEND CoreML prediction failed: x"},
        {LSEENDError::missingFeature("x"), "Missing CoreML feature: x"},
        {LSEENDError::invalidPath("x"), "Invalid LS-EEND path: x"},
        {LSEENDError::modelLoadFailed(""), "Failed to load LS-EEND model: "},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}
