// A forward discrete Fourier transform of real single-precision input over
// FFTW3, planned once for one length and then run any number of times without
// allocating. The feature front ends use it for their power spectra.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace platform {

class RealFFT {
public:
    // Plans a transform of `length` ≥ 1 points (any length; powers of two are fastest).
    explicit RealFFT(std::size_t length);
    RealFFT(RealFFT&&) noexcept;
    RealFFT& operator=(RealFFT&&) noexcept;
    ~RealFFT();

    [[nodiscard]] std::size_t length() const noexcept { return length_; }
    [[nodiscard]] std::size_t binCount() const noexcept { return length_ / 2 + 1; }

    // The unscaled transform of `input` (length() samples): bins 0 … length()/2.
    void forward(std::span<const float> input, std::span<std::complex<float>> output);
    // |X[k]|² for k = 0 … length()/2.
    void powerSpectrum(std::span<const float> input, std::span<float> power);

    // The transform's own input, length() floats: fill it, then call
    // powerSpectrumOfInput() to skip one copy per frame. Its contents are
    // undefined after a transform.
    [[nodiscard]] std::span<float> input() noexcept;
    void powerSpectrumOfInput(std::span<float> power);

private:
    struct Plan;
    std::size_t length_;
    std::unique_ptr<Plan> plan_;
};

}  // namespace platform
