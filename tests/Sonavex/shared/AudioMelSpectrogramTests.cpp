// The log-mel front end against a double-precision reference written here
// from the definitions (direct DFT, Slaney mel scale, Hann window), for each
// parameter set the package uses, in all three layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Sonavex/shared/AudioMelSpectrogram.h"

using sonavex::AudioMelSpectrogram;
using sonavex::LogFloorMode;
using sonavex::PaddingMode;

namespace {

constexpr double pi = 3.14159265358979323846;

struct Parameters {
    std::string name;
    int sampleRate, nMels, nFFT, hopLength, winLength;
    float preemph;
    int padTo;
    float logFloor;
    LogFloorMode mode;
    bool periodic;

    [[nodiscard]] AudioMelSpectrogram make() const {
        return AudioMelSpectrogram(sampleRate, nMels, nFFT, hopLength, winLength, preemph, padTo, logFloor, mode,
                                   periodic);
    }
};

const std::vector<Parameters>& parameterSets() {
    static const std::vector<Parameters> sets = {
        // The recognisers' and the Sortformer diarizer's front end.
        {"standard", 16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, LogFloorMode::additive, false},
        // The LS-EEND diarizer's kind: 8 kHz, few bands, clamped floor, periodic window.
        {"lseend", 8000, 23, 256, 80, 200, 0.0f, 1, 1e-10f, LogFloorMode::clamped, true},
        // A length that is not a power of two, with frame padding.
        {"fft400", 16000, 80, 400, 160, 400, 0.97f, 8, 1e-5f, LogFloorMode::additive, true},
    };
    return sets;
}

// Noise plus two tones: every band gets energy well above the floors.
std::vector<float> testSignal(std::size_t count, int sampleRate, std::uint32_t seed = 1) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.2;
        const double t = static_cast<double>(i) / sampleRate;
        samples[i] = static_cast<float>(noise + 0.3 * std::sin(2 * pi * 440 * t) + 0.1 * std::sin(2 * pi * 1870 * t));
    }
    return samples;
}

// The reference, in double precision throughout.
class ReferenceMel {
public:
    explicit ReferenceMel(const Parameters& p) : p_(p) {
        const double denominator = p.periodic ? p.winLength : p.winLength - 1;
        for (int i = 0; i < p.winLength; ++i) window_.push_back(0.5 * (1 - std::cos(2 * pi * i / denominator)));
        const auto hzToMel = [](double hz) {
            return hz < 1000 ? hz / (200.0 / 3) : 15 + std::log(hz / 1000) / (std::log(6.4) / 27);
        };
        const auto melToHz = [](double mel) {
            return mel < 15 ? mel * (200.0 / 3) : 1000 * std::exp((mel - 15) * (std::log(6.4) / 27));
        };
        const double melMax = hzToMel(p.sampleRate / 2.0);
        std::vector<double> edges;
        for (int i = 0; i < p.nMels + 2; ++i) edges.push_back(melToHz(melMax * i / (p.nMels + 1)));
        const int bins = p.nFFT / 2 + 1;
        weights_.assign(static_cast<std::size_t>(p.nMels), std::vector<double>(static_cast<std::size_t>(bins), 0));
        for (int m = 0; m < p.nMels; ++m) {
            const double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
            for (int k = 0; k < bins; ++k) {
                const double f = static_cast<double>(p.sampleRate) * k / p.nFFT;
                double w = 0;
                if (lo <= f && f < mid)
                    w = (f - lo) / (mid - lo);
                else if (mid <= f && f <= hi)
                    w = (hi - f) / (hi - mid);
                weights_[m][k] = w * 2 / (hi - lo);
            }
        }
    }

    // Log-mel of the nFFT-long frame whose window starts at `windowStart` in
    // `signal` and sits at `windowOffset` within the frame.
    [[nodiscard]] std::vector<double> frame(const std::vector<double>& signal, long long windowStart,
                                            long long windowOffset) const {
        std::vector<double> x(static_cast<std::size_t>(p_.nFFT), 0.0);
        for (long long j = 0; j < p_.winLength; ++j)
            if (windowStart + j >= 0 && windowStart + j < static_cast<long long>(signal.size()))
                x[static_cast<std::size_t>(windowOffset + j)] =
                    signal[static_cast<std::size_t>(windowStart + j)] * window_[j];
        std::vector<double> mel(static_cast<std::size_t>(p_.nMels), 0.0);
        for (int k = 0; k <= p_.nFFT / 2; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < p_.nFFT; ++i) {
                const double angle = -2 * pi * static_cast<double>(k) * i / p_.nFFT;
                re += x[i] * std::cos(angle);
                im += x[i] * std::sin(angle);
            }
            const double power = re * re + im * im;
            for (int m = 0; m < p_.nMels; ++m) mel[m] += weights_[m][k] * power;
        }
        for (double& value : mel)
            value = p_.mode == LogFloorMode::additive ? std::log(value + p_.logFloor)
                                                      : std::log(std::max(value, double(p_.logFloor)));
        return mel;
    }

    [[nodiscard]] std::vector<double> emphasised(const std::vector<float>& audio, float last) const {
        std::vector<double> y(audio.size());
        for (std::size_t t = 0; t < audio.size(); ++t)
            y[t] = audio[t] - double(p_.preemph) * (t == 0 ? last : audio[t - 1]);
        return y;
    }

private:
    Parameters p_;
    std::vector<double> window_;
    std::vector<std::vector<double>> weights_;
};

// Log-mel values; single against double precision differs by about 2e-5.
constexpr double tolerance = 1e-4;

}  // namespace

TEST(AudioMelSpectrogram, AllLayoutsMatchTheReferenceForEveryParameterSet) {
    for (const Parameters& p : parameterSets()) {
        SCOPED_TRACE(p.name);
        AudioMelSpectrogram mel = p.make();
        const ReferenceMel reference(p);
        const std::vector<float> audio = testSignal(static_cast<std::size_t>(p.sampleRate) / 4 + 37, p.sampleRate);
        const auto n = static_cast<long long>(audio.size());
        const long long half = p.nFFT / 2;
        const long long offset = (p.nFFT - p.winLength) / 2;
        const int padded =
            (static_cast<int>((n + 2 * half - p.winLength) / p.hopLength + 1) + p.padTo - 1) / p.padTo * p.padTo;

        // Nested: raw audio, window at the frame start.
        const std::vector<double> raw(audio.begin(), audio.end());
        const auto nested = mel.compute(audio);
        ASSERT_EQ(nested.melLength, (n - p.winLength) / p.hopLength + 1);
        for (int t = 0; t < nested.melLength; t += 3) {
            const auto expected = reference.frame(raw, static_cast<long long>(t) * p.hopLength, 0);
            for (int m = 0; m < p.nMels; ++m) ASSERT_NEAR(nested.mel[0][m][t], expected[m], tolerance) << t << "," << m;
        }

        // Flat layouts: pre-emphasised, centred in half-FFT padding.
        const float last = 0.25f;
        std::vector<double> centred(static_cast<std::size_t>(half), 0.0);
        const auto emphasised = reference.emphasised(audio, last);
        centred.insert(centred.end(), emphasised.begin(), emphasised.end());
        centred.resize(centred.size() + static_cast<std::size_t>(half), 0.0);
        const auto bandMajor = mel.computeFlat(audio, last);
        const auto frameMajor = mel.computeFlatTransposed(audio, last);
        ASSERT_EQ(bandMajor.melLength, (n + 2 * half - p.winLength) / p.hopLength + 1);
        ASSERT_EQ(bandMajor.numFrames, padded);
        ASSERT_EQ(frameMajor.numFrames, padded);
        for (int t = 0; t < bandMajor.melLength; t += 2) {
            const auto expected = reference.frame(centred, t * p.hopLength + offset, offset);
            for (int m = 0; m < p.nMels; ++m) {
                ASSERT_NEAR(bandMajor.mel[m * bandMajor.numFrames + t], expected[m], tolerance) << t << "," << m;
                ASSERT_NEAR(frameMajor.mel[t * p.nMels + m], expected[m], tolerance) << t << "," << m;
            }
        }
        for (int t = bandMajor.melLength; t < padded; ++t)
            for (int m = 0; m < p.nMels; ++m) {
                EXPECT_EQ(bandMajor.mel[m * padded + t], 0.0f);
                EXPECT_EQ(frameMajor.mel[t * p.nMels + m], 0.0f);
            }

        // Pre-padded: the caller's samples as they are, count from nFFT.
        const auto prePadded = mel.computeFlatTransposed(audio, last, PaddingMode::prePadded);
        ASSERT_EQ(prePadded.melLength, (n - p.nFFT) / p.hopLength + 1);
        for (int t = 0; t < prePadded.melLength; t += 5) {
            const auto expected = reference.frame(emphasised, t * p.hopLength + offset, offset);
            for (int m = 0; m < p.nMels; ++m) ASSERT_NEAR(prePadded.mel[t * p.nMels + m], expected[m], tolerance);
        }
    }
}

TEST(AudioMelSpectrogram, ChunkedComputationEqualsOneShot) {
    for (const Parameters& p : parameterSets()) {
        SCOPED_TRACE(p.name);
        AudioMelSpectrogram oneShotMel = p.make();
        AudioMelSpectrogram chunkedMel = p.make();
        const std::vector<float> audio = testSignal(static_cast<std::size_t>(p.sampleRate), p.sampleRate, 7);
        const auto whole = oneShotMel.computeFlatTransposed(audio, 0.0f, PaddingMode::prePadded);

        // Chunks of 10 frames, each carrying the context the next frames need
        // and the sample before it for the pre-emphasis.
        const int framesPerChunk = 10;
        std::vector<float> joined;
        for (int first = 0; first < whole.melLength; first += framesPerChunk) {
            const int frames = std::min(framesPerChunk, whole.melLength - first);
            const std::size_t begin = static_cast<std::size_t>(first) * p.hopLength;
            const std::size_t length = static_cast<std::size_t>(frames - 1) * p.hopLength + p.nFFT;
            const float last = begin == 0 ? 0.0f : audio[begin - 1];
            const auto part =
                chunkedMel.computeFlatTransposed(std::span(audio).subspan(begin, length), last, PaddingMode::prePadded);
            ASSERT_EQ(part.melLength, frames);
            joined.insert(joined.end(), part.mel.begin(), part.mel.begin() + frames * p.nMels);
        }
        EXPECT_EQ(joined, std::vector<float>(whole.mel.begin(), whole.mel.begin() + whole.melLength * p.nMels));
    }
}

TEST(AudioMelSpectrogram, FrameCountsOfTheStandardConfiguration) {
    AudioMelSpectrogram mel;
    const std::vector<float> second(16000, 0.0f);
    EXPECT_EQ(mel.computeFlat(second).melLength, 101);
    EXPECT_EQ(mel.computeFlatTransposed(second).melLength, 101);
    EXPECT_EQ(mel.compute(second).melLength, 98);

    const std::vector<float> short300(300, 0.1f);
    const auto nested = mel.compute(short300);
    EXPECT_EQ(nested.melLength, 1);
    const auto prePadded = mel.computeFlatTransposed(short300, 0, PaddingMode::prePadded);
    EXPECT_EQ(prePadded.melLength, 0);
    EXPECT_EQ(prePadded.numFrames, 1);
    EXPECT_EQ(prePadded.mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(mel.computeFlat({}).mel, std::vector<float>(128, 0.0f));
    EXPECT_EQ(mel.compute(std::vector<float>(200, 0.1f)).melLength, 0);

    // Silence is the logarithm of the floor everywhere.
    for (float value : mel.computeFlat(second).mel) ASSERT_NEAR(value, -16.6355, 1e-4);
}

TEST(AudioMelSpectrogram, PaddedAndRequestedFramesDiffer) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 4);
    const std::vector<float> audio = testSignal(16000, 16000);
    const auto bandMajor = mel.computeFlat(audio);
    ASSERT_EQ(bandMajor.melLength, 101);
    ASSERT_EQ(bandMajor.numFrames, 104);
    for (int m = 0; m < 128; ++m)
        for (int t = 101; t < 104; ++t) EXPECT_EQ(bandMajor.mel[m * 104 + t], 0.0f);

    // Frames asked for beyond the signal are empty frames: the floor's logarithm, not 0.
    AudioMelSpectrogram standard;
    const auto requested = standard.computeFlatTransposed(audio, 0, PaddingMode::center, 110);
    ASSERT_EQ(requested.melLength, 110);
    for (int t = 104; t < 110; ++t)
        for (int m = 0; m < 128; ++m) EXPECT_FLOAT_EQ(requested.mel[t * 128 + m], std::log(5.9604645e-8f));
}

TEST(AudioMelSpectrogram, PreEmphasisCarriesAcrossChunksThroughTheLastSample) {
    AudioMelSpectrogram mel;
    const std::vector<float> audio = testSignal(1600, 16000);
    const auto withZero = mel.computeFlat(audio, 0.0f);
    const auto withLast = mel.computeFlat(audio, 0.9f);
    EXPECT_NE(withZero.mel[0], withLast.mel[0]);  // band 0, frame 0
    EXPECT_EQ(withZero.mel[5], withLast.mel[5]);  // band 0, frame 5: far from the first sample
}

TEST(AudioMelSpectrogram, WindowsAndFilterBank) {
    const auto symmetric = AudioMelSpectrogram().getHannWindow();
    ASSERT_EQ(symmetric.size(), 400u);
    EXPECT_NEAR(symmetric[0], 0.0f, 1e-7);
    EXPECT_NEAR(symmetric[399], 0.0f, 1e-7);
    EXPECT_LT(symmetric[198], symmetric[199]);
    EXPECT_NEAR(symmetric[199], symmetric[200], 1e-6);
    const auto periodic =
        AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, LogFloorMode::additive, true)
            .getHannWindow();
    EXPECT_NEAR(periodic[200], 1.0f, 1e-7);

    const AudioMelSpectrogram standard;
    const auto& bank = standard.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    ASSERT_EQ(bank[0].size(), 257u);
    // Area-normalised triangles (2 / width in Hz): a row sums to about one bin
    // spacing's reciprocal where the triangle spans many bins, never to 1.
    const auto rowSum = [&](std::size_t m) {
        double sum = 0;
        for (float w : bank[m]) sum += w;
        return sum;
    };
    EXPECT_NEAR(rowSum(120) * (16000.0 / 512), 1.0, 0.02);
    EXPECT_LT(rowSum(0), 0.1);
    EXPECT_THROW(AudioMelSpectrogram(16000, 128, 256, 160, 400), std::invalid_argument);
}
