// Streaming resampling through libsoxr at its high-quality setting.
#include "stt/cloud/MonoStreamResampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace rilo {

void MonoStreamResampler::Deleter::operator()(soxr* resampler) const {
    soxr_delete(resampler);
}

MonoStreamResampler::MonoStreamResampler(double inputRate, double outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler_.reset(soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr));
    if (error || !resampler_)
        throw std::runtime_error(std::string("Cannot create resampler: ") + (error ? error : "?"));
}

MonoStreamResampler::~MonoStreamResampler() = default;

std::vector<float> MonoStreamResampler::process(std::span<const float> samples) {
    // An empty input must not reach soxr as a null pointer: that means "end of stream".
    if (samples.empty()) return {};
    std::vector<float> output;
    const auto expected = static_cast<std::size_t>(std::ceil(samples.size() * outputRate_ / inputRate_)) + 64;
    output.resize(expected);
    std::size_t written = 0;
    std::size_t consumed = 0;
    while (true) {
        std::size_t used = 0;
        std::size_t produced = 0;
        const float* input = samples.data() + consumed;
        if (soxr_process(resampler_.get(), input, samples.size() - consumed, &used, output.data() + written,
                         output.size() - written, &produced))
            break;
        consumed += used;
        written += produced;
        if (consumed >= samples.size() && written < output.size()) break;
        if (used == 0 && produced == 0) break;
        if (written == output.size()) output.resize(output.size() * 2);
    }
    output.resize(written);
    return output;
}

std::vector<float> MonoStreamResampler::flush() {
    std::vector<float> output;
    std::vector<float> block(4096);
    while (true) {
        std::size_t produced = 0;
        if (soxr_process(resampler_.get(), nullptr, 0, nullptr, block.data(), block.size(), &produced)) break;
        if (produced == 0) break;
        output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(produced));
    }
    return output;
}

}  // namespace rilo
