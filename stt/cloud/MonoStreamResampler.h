// Converts one channel of live audio from the rate the capture delivers to
// the rate a streaming service was told to expect, buffer by buffer, keeping
// the filter's state between buffers so that the joins are seamless.
#pragma once

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace rilo {

class MonoStreamResampler {
public:
    MonoStreamResampler(double inputRate, double outputRate);
    ~MonoStreamResampler();
    MonoStreamResampler(const MonoStreamResampler&) = delete;
    MonoStreamResampler& operator=(const MonoStreamResampler&) = delete;

    [[nodiscard]] double inputRate() const { return inputRate_; }
    [[nodiscard]] double outputRate() const { return outputRate_; }

    // The output that `samples` completes; the filter holds back a short tail.
    [[nodiscard]] std::vector<float> process(std::span<const float> samples);
    // The held-back tail, at the end of the stream.
    [[nodiscard]] std::vector<float> flush();

private:
    struct Deleter {
        void operator()(soxr* resampler) const;
    };
    double inputRate_;
    double outputRate_;
    std::unique_ptr<soxr, Deleter> resampler_;
};

}  // namespace rilo
