// Every table and every step is 32-bit and follows one fixed order of
// operations, since the audio encoder was trained on features of exactly this
// form. The direct transform is kept (400 is not a power of two, and its
// rounding is what the encoder saw); the three products per frame run through
// Eigen into scratch buffers allocated once. Not BLAS: a threaded BLAS splits
// these small products over every core, which on a busy machine made one
// frame a hundred times slower than a single thread.
#include "Sonavex/streaming/EncoderMelSpectrogram.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

namespace sonavex {

namespace {

constexpr std::int64_t frameLength = 400;
constexpr std::int64_t hop = 160;
constexpr std::int64_t binCount = frameLength / 2 + 1;
constexpr std::int64_t bandCount = 128;
constexpr std::int64_t rate = 16000;

// The 32-bit float nearest to 6.283185, one unit in the last place below 2π.
constexpr float twoPiForWindow = 6.283185f;
// The 32-bit float nearest to −2π / 400.
constexpr float binAngleStep = -0.015707964f;
// The 32-bit float nearest to 1e-10: the floor of every mel energy.
constexpr float energyFloor = 1.0e-10f;
constexpr float dynamicRange = 8.0f;

using RowMajorTable = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
using ConstColumn = Eigen::Map<const Eigen::VectorXf>;
using Column = Eigen::Map<Eigen::VectorXf>;

float hertzToMel(float hertz) {
    return 2595.0f * std::log10(hertz / 700.0f + 1.0f);
}

}  // namespace

std::vector<float> EncoderMelSpectrogram::createPeriodicHannWindow(std::int64_t length) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    for (std::int64_t n = 0; n < length; ++n) {
        const float c = std::cos((static_cast<float>(n) * twoPiForWindow) / static_cast<float>(length));
        window[n] = (1.0f - c) * 0.5f;
    }
    return window;
}

std::vector<float> EncoderMelSpectrogram::melBandEdges(std::int64_t nMels, float fMin, float fMax) {
    const float melLow = hertzToMel(fMin);
    const float melHigh = hertzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(std::max<std::int64_t>(nMels + 2, 0)));
    for (std::int64_t i = 0; i < nMels + 2; ++i) {
        const float mel = melLow + (melHigh - melLow) * static_cast<float>(i) / static_cast<float>(nMels + 1);
        edges[i] = (std::pow(10.0f, mel / 2595.0f) - 1.0f) * 700.0f;
    }
    return edges;
}

std::vector<std::vector<float>> EncoderMelSpectrogram::createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                           std::int64_t sampleRate, float fMin,
                                                                           float fMax) {
    const std::int64_t bins = nFFT / 2 + 1;
    std::vector<float> binHertz(static_cast<std::size_t>(bins));
    for (std::int64_t j = 0; j < bins; ++j)
        binHertz[j] = static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);
    const std::vector<float> edges = melBandEdges(nMels, fMin, fMax);
    std::vector<float> gaps(static_cast<std::size_t>(nMels + 1));
    for (std::int64_t i = 0; i <= nMels; ++i) gaps[i] = edges[i + 1] - edges[i];

    std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    for (std::int64_t m = 0; m < nMels; ++m) {
        const float areaScale = 2.0f / (edges[m + 2] - edges[m]);
        for (std::int64_t j = 0; j < bins; ++j) {
            const float rising = (binHertz[j] - edges[m]) / gaps[m];
            const float falling = (edges[m + 2] - binHertz[j]) / gaps[m + 1];
            filterbank[m][j] = std::max(0.0f, std::min(rising, falling)) * areaScale;
        }
    }
    return filterbank;
}

EncoderMelSpectrogram::EncoderMelSpectrogram()
    : nFFT_(frameLength),
      hopLength_(hop),
      nMels_(bandCount),
      sampleRate_(rate),
      hannWindow_(createPeriodicHannWindow(frameLength)),
      dftCos_(binCount * frameLength),
      dftSin_(binCount * frameLength),
      windowedFrame_(frameLength, 0.0f),
      realPart_(binCount, 0.0f),
      imagPart_(binCount, 0.0f),
      powerSpec_(binCount, 0.0f),
      imagSq_(binCount, 0.0f),
      melFrame_(bandCount, 0.0f) {
    melFilterbankFlat_.reserve(bandCount * binCount);
    for (const auto& band : createMelFilterbank(frameLength, bandCount, rate, 0.0f, 8000.0f))
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), band.begin(), band.end());
    for (std::int64_t k = 0; k < binCount; ++k) {
        for (std::int64_t n = 0; n < frameLength; ++n) {
            const float angle = (static_cast<float>(k) * binAngleStep) * static_cast<float>(n);
            dftCos_[k * frameLength + n] = std::cos(angle);
            dftSin_[k * frameLength + n] = std::sin(angle);
        }
    }
}

std::vector<std::vector<float>> EncoderMelSpectrogram::compute(std::span<const float> audio) {
    const auto sampleCount = static_cast<std::int64_t>(audio.size());
    if (sampleCount < hop) return {};
    const std::int64_t frameCount = sampleCount / hop;
    std::vector<std::vector<float>> features(bandCount, std::vector<float>(static_cast<std::size_t>(frameCount), 0.0f));
    const RowMajorTable cosines(dftCos_.data(), binCount, frameLength);
    const RowMajorTable sines(dftSin_.data(), binCount, frameLength);
    const RowMajorTable filterbank(melFilterbankFlat_.data(), bandCount, binCount);
    const ConstColumn windowed(windowedFrame_.data(), frameLength);
    const ConstColumn power(powerSpec_.data(), binCount);
    Column real(realPart_.data(), binCount);
    Column imaginary(imagPart_.data(), binCount);
    Column energies(melFrame_.data(), bandCount);

    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        const std::int64_t start = frame * hop;
        const std::int64_t present = std::min(frameLength, sampleCount - start);
        for (std::int64_t n = 0; n < present; ++n) windowedFrame_[n] = audio[start + n] * hannWindow_[n];
        std::fill(windowedFrame_.begin() + present, windowedFrame_.end(), 0.0f);

        real.noalias() = cosines * windowed;
        imaginary.noalias() = sines * windowed;
        for (std::int64_t k = 0; k < binCount; ++k) {
            powerSpec_[k] = realPart_[k] * realPart_[k];
            imagSq_[k] = imagPart_[k] * imagPart_[k];
            powerSpec_[k] += imagSq_[k];
        }
        energies.noalias() = filterbank * power;
        for (std::int64_t m = 0; m < bandCount; ++m) {
            const float energy = std::clamp(melFrame_[m], energyFloor, std::numeric_limits<float>::max());
            features[m][frame] = std::log10(energy);
        }
    }

    float largest = -std::numeric_limits<float>::infinity();
    for (const auto& band : features)
        for (float value : band) largest = std::max(largest, value);
    const float floor = largest - dynamicRange;
    for (auto& band : features)
        for (float& value : band) value = (std::max(value, floor) + 4.0f) / 4.0f;
    return features;
}

}  // namespace sonavex
