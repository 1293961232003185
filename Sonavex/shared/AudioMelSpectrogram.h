// The speech package's log-mel front end: mono float audio in, log-mel
// features out, for every model family that needs them. Everything that
// differs between families (rate, FFT size, window, hop, band count,
// pre-emphasis, the floor of the logarithm, frame padding) is a construction
// parameter. Three layouts: nested [1][bands][frames] (the slow reference),
// flat band-major and flat frame-major (the streaming fast paths).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/dsp/RealFFT.h"

namespace sonavex {

enum class LogFloorMode { additive, clamped };
enum class PaddingMode { center, prePadded };

class AudioMelSpectrogram {
public:
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength = 0;
    };
    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 0;  // frames after rounding up to padTo
    };

    // Throws std::invalid_argument when winLength exceeds nFFT or a size is not positive.
    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = 0.97f, int padTo = 1,
                                 float logFloor = 5.9604645e-8f, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);

    // Frames start every hop with the window at the frame's start; no
    // pre-emphasis, no padding. Uses no scratch state.
    [[nodiscard]] NestedResult compute(std::span<const float> audio) const;
    // Centred frames of pre-emphasised audio, band-major: band m of frame t at
    // m × numFrames + t. `lastAudioSample` is the sample before this chunk.
    [[nodiscard]] FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0.0f);
    // As computeFlat, frame-major (band m of frame t at t × nMels + m), with a
    // padding mode and an optional frame count that overrides the computed one.
    [[nodiscard]] FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0.0f,
                                                   PaddingMode paddingMode = PaddingMode::center,
                                                   std::optional<int> expectedFrameCount = std::nullopt);

    [[nodiscard]] int nFFT() const noexcept { return nFFT_; }
    [[nodiscard]] const std::vector<std::vector<float>>& getFilterbank() const noexcept { return melFilterbank_; }
    [[nodiscard]] const std::vector<float>& getHannWindow() const noexcept { return hannWindow_; }

private:
    enum class Layout { bandMajor, frameMajor };
    // The non-zero stretch of one band's triangle.
    struct BandSpan {
        std::size_t first = 0;
        std::size_t end = 0;
    };

    [[nodiscard]] FlatResult computeFlatLayout(std::span<const float> audio, float lastAudioSample, bool centred,
                                               std::optional<int> expectedFrameCount, Layout layout);
    [[nodiscard]] int roundUpToPadTo(int frames) const noexcept;
    [[nodiscard]] float logOf(float energy) const noexcept;
    void preEmphasise(std::span<const float> audio, float lastAudioSample, float* destination) const noexcept;
    void melOfPower(const float* power, float* mel) const noexcept;

    int sampleRate_, nMels_, nFFT_, hopLength_, winLength_;
    float preemph_;
    int padTo_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float fMin_ = 0.0f;
    float fMax_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    std::vector<BandSpan> bandSpans_;
    std::unique_ptr<platform::RealFFT> fftSetup_;
    // Scratch reused by every frame of the flat layouts.
    std::vector<float> signal_, powerSpec_, melEnergies_;
};

}  // namespace sonavex
