// The decoder-language-model recogniser's log-mel front end: frame counts,
// its window and filterbank, and the features themselves against the same
// features computed a second time, independently, in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "Sonavex/streaming/EncoderMelSpectrogram.h"
#include "tests/audio/SpeechAudio.h"

using sonavex::EncoderMelSpectrogram;

namespace {

using Features = std::vector<std::vector<float>>;

std::vector<double> doublePrecisionBandEdges() {
    auto toMel = [](double hertz) { return 2595.0 * std::log10(1.0 + hertz / 700.0); };
    std::vector<double> edges(130);
    for (int i = 0; i < 130; ++i) edges[i] = 700.0 * (std::pow(10.0, toMel(8000.0) * i / 129.0 / 2595.0) - 1.0);
    return edges;
}

// The same features in double precision, with an exact 2π, a direct transform
// and no code shared with the front end, so that a slip in either shows.
Features doublePrecisionFeatures(const std::vector<float>& audio) {
    const std::size_t frames = audio.size() / 160;
    if (frames == 0) return {};
    const std::vector<double> edges = doublePrecisionBandEdges();
    std::vector<std::vector<double>> weights(128, std::vector<double>(201, 0.0));
    for (int m = 0; m < 128; ++m) {
        for (int j = 0; j < 201; ++j) {
            const double hertz = 40.0 * j;
            const double rising = (hertz - edges[m]) / (edges[m + 1] - edges[m]);
            const double falling = (edges[m + 2] - hertz) / (edges[m + 2] - edges[m + 1]);
            weights[m][j] = std::max(0.0, std::min(rising, falling)) * 2.0 / (edges[m + 2] - edges[m]);
        }
    }
    std::vector<double> cosines(400), sines(400);
    for (int i = 0; i < 400; ++i) {
        cosines[i] = std::cos(2.0 * std::numbers::pi * i / 400.0);
        sines[i] = std::sin(2.0 * std::numbers::pi * i / 400.0);
    }
    std::vector<std::vector<double>> logs(128, std::vector<double>(frames));
    std::vector<double> frame(400), power(201);
    double largest = -INFINITY;
    for (std::size_t b = 0; b < frames; ++b) {
        for (std::size_t n = 0; n < 400; ++n) {
            const std::size_t at = 160 * b + n;
            frame[n] = at < audio.size() ? audio[at] * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / 400.0)) : 0.0;
        }
        for (int k = 0; k < 201; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < 400; ++n) {
                re += frame[n] * cosines[(k * n) % 400];
                im -= frame[n] * sines[(k * n) % 400];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < 128; ++m) {
            double energy = 0;
            for (int j = 0; j < 201; ++j) energy += weights[m][j] * power[j];
            logs[m][b] = std::log10(std::max(energy, 1e-10));
            largest = std::max(largest, logs[m][b]);
        }
    }
    Features features(128, std::vector<float>(frames));
    for (int m = 0; m < 128; ++m)
        for (std::size_t b = 0; b < frames; ++b)
            features[m][b] = static_cast<float>((std::max(logs[m][b], largest - 8.0) + 4.0) / 4.0);
    return features;
}

// The largest difference among the values that are at least `above` in the
// expected features.
double largestDifference(const Features& actual, const Features& expected, float above = -INFINITY) {
    EXPECT_EQ(actual.size(), expected.size());
    double difference = 0;
    for (std::size_t m = 0; m < std::min(actual.size(), expected.size()); ++m) {
        EXPECT_EQ(actual[m].size(), expected[m].size());
        for (std::size_t b = 0; b < std::min(actual[m].size(), expected[m].size()); ++b)
            if (expected[m][b] >= above)
                difference = std::max(difference, double(std::fabs(actual[m][b] - expected[m][b])));
    }
    return difference;
}

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& s : samples) s = uniform(generator);
    return samples;
}

}  // namespace

TEST(EncoderMelSpectrogram, OneFrameForEveryWholeHopFromTheFirstSample) {
    struct Row {
        std::size_t samples;
        std::size_t frames;
    };
    EncoderMelSpectrogram mel;
    for (const Row row : {Row{0, 0}, Row{1, 0}, Row{159, 0}, Row{160, 1}, Row{399, 2}, Row{16000, 100}, Row{16100, 100},
                          Row{16159, 100}, Row{16160, 101}}) {
        const Features features = mel.compute(noise(row.samples, 7));
        if (row.frames == 0) {
            EXPECT_TRUE(features.empty()) << row.samples;
            continue;
        }
        ASSERT_EQ(features.size(), 128u) << row.samples;
        for (const auto& band : features) ASSERT_EQ(band.size(), row.frames) << row.samples;
    }
}

TEST(EncoderMelSpectrogram, SilenceSitsAtTheFloorEverywhere) {
    EncoderMelSpectrogram mel;
    for (const auto& band : mel.compute(std::vector<float>(16100, 0.0f)))
        for (float value : band) ASSERT_EQ(value, -1.5f);
}

TEST(EncoderMelSpectrogram, PeriodicHannWindow) {
    const auto window = EncoderMelSpectrogram::createPeriodicHannWindow(400);
    ASSERT_EQ(window.size(), 400u);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[200], 1.0f);
    EXPECT_EQ(window[399], window[1]);
    EXPECT_GT(window[399], 0.0f);
    EXPECT_TRUE(EncoderMelSpectrogram::createPeriodicHannWindow(0).empty());
}

TEST(EncoderMelSpectrogram, HtkFilterbankWithEqualAreas) {
    const auto edges = EncoderMelSpectrogram::melBandEdges(128, 0.0f, 8000.0f);
    ASSERT_EQ(edges.size(), 130u);
    const std::vector<float> firstEdges{0.0f, 13.8f, 27.9f, 42.2f, 56.9f};
    for (std::size_t i = 0; i < firstEdges.size(); ++i) EXPECT_NEAR(edges[i], firstEdges[i], 0.05f) << i;
    EXPECT_NEAR(edges.back(), 8000.0f, 0.01f);

    const auto bank = EncoderMelSpectrogram::createMelFilterbank(400, 128, 16000, 0.0f, 8000.0f);
    ASSERT_EQ(bank.size(), 128u);
    std::vector<int> emptyBands;
    for (int m = 0; m < 128; ++m) {
        ASSERT_EQ(bank[m].size(), 201u);
        EXPECT_EQ(bank[m][0], 0.0f) << m;
        const bool empty = std::all_of(bank[m].begin(), bank[m].end(), [](float w) { return w == 0.0f; });
        if (empty) emptyBands.push_back(m);
        if (m >= 80) {
            double area = 0;
            for (float weight : bank[m]) area += weight * 40.0;
            EXPECT_NEAR(area, 1.0, 0.05) << m;
        }
    }
    EXPECT_EQ(emptyBands, (std::vector<int>{0, 3, 6, 13}));
}

TEST(EncoderMelSpectrogram, MatchesAnIndependentDoublePrecisionComputation) {
    testaudio::ScratchFolder folder;
    std::vector<float> speech =
        testaudio::readWav(testaudio::makeSpeech(folder.path(), "speech",
                                                 "Please share your screen, the quarterly numbers are on slide four."))
            .samples;
    ASSERT_GE(speech.size(), 48000u);
    speech.resize(48000);

    EncoderMelSpectrogram mel;
    const Features features = mel.compute(speech);
    const Features expected = doublePrecisionFeatures(speech);
    float largest = -INFINITY, smallest = INFINITY;
    for (const auto& band : features)
        for (float value : band) largest = std::max(largest, value), smallest = std::min(smallest, value);
    EXPECT_LE(largest - smallest, 2.0f + 1e-6f);

    // The 32-bit transform tables carry angle errors of about 1e-4 radians at
    // the high bins, which leak a little of the loud bins into the quiet ones:
    // the quietest values (near the range floor, 8 decades below the loudest)
    // move by up to a few thousandths, the loud ones by a few hundred-thousandths.
    const double overall = largestDifference(features, expected);
    const double loudest = largestDifference(features, expected, largest - 1.0f);
    RecordProperty("largestDifference", std::to_string(overall));
    RecordProperty("largestDifferenceWithinFourDecadesOfTheLoudest", std::to_string(loudest));
    std::printf(
        "largest difference from the double-precision features: %.3g overall, %.3g within four decades "
        "of the loudest\n",
        overall, loudest);
    EXPECT_LT(overall, 5e-3);
    EXPECT_LT(loudest, 1e-4);

    // A single short frame, zero-padded, and a tail frame past the end; the
    // instance is reused, so nothing of the speech may leak into them.
    for (std::size_t count : {160u, 16100u}) {
        const auto samples = noise(count, 11);
        EXPECT_LT(largestDifference(mel.compute(samples), doublePrecisionFeatures(samples)), 1e-3) << count;
    }
}
