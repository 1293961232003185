// The 128-band log-mel features the decoder-language-model recogniser's audio
// encoder was trained on: 25 ms periodic-Hann frames every 10 ms from the first
// sample, a direct 400-point transform, HTK-scale triangles with equal areas,
// base-10 logarithms held within 8 of the loudest value and scaled by
// (x + 4) / 4. 16 kHz mono in; nothing is resampled. Distinct from the
// transducer recognisers' front end, whose mel scale and transform differ.
//
// One instance must not run two compute() calls at once: the frame scratch
// buffers are the instance's own and are reused by every frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavex {

class EncoderMelSpectrogram {
public:
    // Builds the window, the filterbank and the transform tables, and
    // allocates the scratch buffers once.
    EncoderMelSpectrogram();

    // 128 rows (lowest band first) of ⌊N / 160⌋ values each, one per frame in
    // time order; no rows at all for fewer than 160 samples. Frames reaching
    // past the end are zero-padded. Non-finite samples are not examined.
    [[nodiscard]] std::vector<std::vector<float>> compute(std::span<const float> audio);

    // The tables' builders, public so that tests can check each table on its
    // own; compute() uses only the fixed configuration above.
    // Coefficient n = (1 − cos(n × 6.283185 / length)) × 0.5: 0 first, never 0 last.
    [[nodiscard]] static std::vector<float> createPeriodicHannWindow(std::int64_t length);
    // nMels + 2 band edges in Hz, equally spaced on the HTK mel scale from fMin to fMax.
    [[nodiscard]] static std::vector<float> melBandEdges(std::int64_t nMels, float fMin, float fMax);
    // nMels rows of nFFT / 2 + 1 triangle weights, each triangle scaled to the
    // same area (2 / its width in Hz).
    [[nodiscard]] static std::vector<std::vector<float>> createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                             std::int64_t sampleRate, float fMin,
                                                                             float fMax);

private:
    std::int64_t nFFT_;
    std::int64_t hopLength_;
    std::int64_t nMels_;
    std::int64_t sampleRate_;
    std::vector<float> hannWindow_;
    std::vector<float> melFilterbankFlat_;  // band × 201 + bin
    std::vector<float> dftCos_;             // bin × 400 + sample
    std::vector<float> dftSin_;
    std::vector<float> windowedFrame_;
    std::vector<float> realPart_;
    std::vector<float> imagPart_;
    std::vector<float> powerSpec_;
    std::vector<float> imagSq_;
    std::vector<float> melFrame_;
};

}  // namespace sonavex
