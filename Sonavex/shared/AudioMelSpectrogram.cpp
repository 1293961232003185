// Slaney-scale mel filter bank, Hann window and FFTW power spectra behind the
// log-mel front end. The flat layouts allocate once per call for the output
// and reuse every per-frame buffer.
#include "Sonavex/shared/AudioMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sonavex {

namespace {

constexpr float twoPi = 6.283185f;
constexpr float linearHzPerMel = 66.666664f;
constexpr float breakHz = 1000.0f;
constexpr float breakMel = 15.000001f;
constexpr float logStep = 0.068751775f;

float hzToMel(float hz) {
    return hz < breakHz ? hz / linearHzPerMel : breakMel + std::log(hz / breakHz) / logStep;
}
float melToHz(float mel) {
    return mel < breakMel ? mel * linearHzPerMel : breakHz * std::exp((mel - breakMel) * logStep);
}

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nMels_(nMels),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      preemph_(preemph),
      padTo_(std::max(padTo, 1)),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      fMax_(static_cast<float>(sampleRate) * 0.5f) {
    if (sampleRate < 1 || nMels < 1 || nFFT < 1 || hopLength < 1 || winLength < 1 || winLength > nFFT)
        throw std::invalid_argument("mel spectrogram needs positive sizes and a window no longer than the FFT");

    hannWindow_.resize(static_cast<std::size_t>(winLength));
    const float denominator = static_cast<float>(windowPeriodic ? winLength : winLength - 1);
    for (int i = 0; i < winLength; ++i)
        hannWindow_[static_cast<std::size_t>(i)] =
            winLength == 1 && !windowPeriodic ? 1.0f
                                              : 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / denominator));

    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    const float melMin = hzToMel(fMin_);
    const float melMax = hzToMel(fMax_);
    std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k)
        binHz[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);

    melFilterbank_.assign(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    melFilterbankFlat_.assign(static_cast<std::size_t>(nMels) * bins, 0.0f);
    bandSpans_.resize(static_cast<std::size_t>(nMels));
    for (std::size_t m = 0; m < static_cast<std::size_t>(nMels); ++m) {
        const float lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        const float enorm = 2.0f / (upper - lower);
        BandSpan span{bins, 0};
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = binHz[k];
            float weight = 0.0f;
            if (lower <= f && f < centre)
                weight = enorm * (f - lower) / (centre - lower);
            else if (centre <= f && f <= upper)
                weight = enorm * (upper - f) / (upper - centre);
            melFilterbank_[m][k] = weight;
            melFilterbankFlat_[m * bins + k] = weight;
            if (weight != 0.0f) {
                span.first = std::min(span.first, k);
                span.end = k + 1;
            }
        }
        if (span.end == 0) span.first = 0;
        bandSpans_[m] = span;
    }

    fftSetup_ = std::make_unique<platform::RealFFT>(static_cast<std::size_t>(nFFT));
    powerSpec_.resize(bins);
    melEnergies_.resize(static_cast<std::size_t>(nMels));
}

int AudioMelSpectrogram::roundUpToPadTo(int frames) const noexcept {
    return (frames + padTo_ - 1) / padTo_ * padTo_;
}

float AudioMelSpectrogram::logOf(float energy) const noexcept {
    return logFloorMode_ == LogFloorMode::additive ? std::log(energy + logFloor_)
                                                   : std::log(std::max(energy, logFloor_));
}

void AudioMelSpectrogram::melOfPower(const float* power, float* mel) const noexcept {
    const auto bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    // The triangles are sparse: each band sums only its own bins, which gives
    // the dense product's value at a fraction of the work.
    for (std::size_t m = 0; m < bandSpans_.size(); ++m) {
        const float* row = melFilterbankFlat_.data() + m * bins;
        float sum = 0.0f;
        for (std::size_t k = bandSpans_[m].first; k < bandSpans_[m].end; ++k) sum += row[k] * power[k];
        mel[m] = logOf(sum);
    }
}

void AudioMelSpectrogram::preEmphasise(std::span<const float> audio, float lastAudioSample,
                                       float* destination) const noexcept {
    if (audio.empty()) return;
    destination[0] = audio[0] - preemph_ * lastAudioSample;
    for (std::size_t t = 1; t < audio.size(); ++t) destination[t] = audio[t] - preemph_ * audio[t - 1];
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<long long>(audio.size());
    const long long frames = (n - winLength_) / hopLength_ + 1;
    NestedResult result;
    if (n == 0 || frames <= 0) return result;

    // Its own transform and buffers: this path may run beside a flat one.
    platform::RealFFT fft(static_cast<std::size_t>(nFFT_));
    const auto bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    std::vector<float> frame(static_cast<std::size_t>(nFFT_)), power(bins), mel(static_cast<std::size_t>(nMels_));
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_),
                                                         std::vector<float>(static_cast<std::size_t>(frames))));
    for (long long t = 0; t < frames; ++t) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        const long long start = t * hopLength_;
        for (long long j = 0; j < winLength_ && start + j < n; ++j)
            frame[static_cast<std::size_t>(j)] =
                audio[static_cast<std::size_t>(start + j)] * hannWindow_[static_cast<std::size_t>(j)];
        fft.powerSpectrum(frame, power);
        melOfPower(power.data(), mel.data());
        for (std::size_t m = 0; m < mel.size(); ++m) result.mel[0][m][static_cast<std::size_t>(t)] = mel[m];
    }
    result.melLength = static_cast<int>(frames);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    return computeFlatLayout(audio, lastAudioSample, true, std::nullopt, Layout::bandMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    return computeFlatLayout(audio, lastAudioSample, paddingMode == PaddingMode::center, expectedFrameCount,
                             Layout::frameMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatLayout(std::span<const float> audio,
                                                                       float lastAudioSample, bool centred,
                                                                       std::optional<int> expectedFrameCount,
                                                                       Layout layout) {
    const FlatResult empty{std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
    if (audio.empty()) return empty;

    const auto n = static_cast<long long>(audio.size());
    const long long half = centred ? nFFT_ / 2 : 0;
    const long long signalLength = n + 2 * half;
    long long computed =
        centred ? (signalLength - winLength_) / hopLength_ + 1 : std::max<long long>(0, (n - nFFT_) / hopLength_ + 1);
    const long long melLength = expectedFrameCount ? *expectedFrameCount : computed;
    if (melLength <= 0) return empty;
    const int numFrames = roundUpToPadTo(static_cast<int>(melLength));

    signal_.assign(static_cast<std::size_t>(signalLength), 0.0f);
    float* emphasised = signal_.data() + half;
    if (preemph_ != 0.0f)
        preEmphasise(audio, lastAudioSample, emphasised);
    else
        std::copy(audio.begin(), audio.end(), emphasised);

    FlatResult result;
    result.mel.assign(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(numFrames), 0.0f);
    result.melLength = static_cast<int>(melLength);
    result.numFrames = numFrames;

    const long long offset = (nFFT_ - winLength_) / 2;
    const std::span<float> frame = fftSetup_->input();
    for (long long t = 0; t < melLength; ++t) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        const long long start = t * hopLength_ + offset;
        const long long available = std::min<long long>(winLength_, signalLength - start);
        for (long long j = 0; j < available; ++j)
            frame[static_cast<std::size_t>(offset + j)] =
                signal_[static_cast<std::size_t>(start + j)] * hannWindow_[static_cast<std::size_t>(j)];
        fftSetup_->powerSpectrumOfInput(powerSpec_);
        melOfPower(powerSpec_.data(), melEnergies_.data());
        if (layout == Layout::frameMajor) {
            std::copy(melEnergies_.begin(), melEnergies_.end(),
                      result.mel.begin() + static_cast<std::ptrdiff_t>(t * nMels_));
        } else {
            for (int m = 0; m < nMels_; ++m)
                result.mel[static_cast<std::size_t>(m) * static_cast<std::size_t>(numFrames) +
                           static_cast<std::size_t>(t)] = melEnergies_[static_cast<std::size_t>(m)];
        }
    }
    return result;
}

}  // namespace sonavex
