#include "platform/audio/capture/StreamResampler.h"

#include <soxr.h>

#include <cmath>
#include <string>

#include "platform/audio/capture/AudioCaptureError.h"

namespace platform {

struct StreamResampler::State {
    soxr_t soxr = nullptr;
    ~State() {
        if (soxr != nullptr) soxr_delete(soxr);
    }
};

StreamResampler::StreamResampler(double inputRate, double outputRate)
    : state_(std::make_unique<State>()), inputRate_(inputRate), outputRate_(outputRate) {
    if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate))
        throw AudioCaptureError("Unsupported sample rate conversion");
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    state_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) throw AudioCaptureError(std::string("Cannot create the sample rate converter: ") + error);
}

StreamResampler::~StreamResampler() = default;

void StreamResampler::process(std::span<const float> input, std::vector<float>& output) {
    // Room for the block's share plus what the filter may release besides.
    const std::size_t room =
        static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * outputRate_ / inputRate_)) + 64;
    std::size_t consumed = 0;
    while (consumed < input.size()) {
        const std::size_t start = output.size();
        output.resize(start + room);
        std::size_t used = 0;
        std::size_t produced = 0;
        soxr_error_t error = soxr_process(state_->soxr, input.data() + consumed, input.size() - consumed, &used,
                                          output.data() + start, room, &produced);
        output.resize(start + produced);
        if (error != nullptr) throw AudioCaptureError(std::string("Sample rate conversion failed: ") + error);
        consumed += used;
        if (used == 0 && produced == 0) break;
    }
}

void StreamResampler::flush(std::vector<float>& output) {
    for (;;) {
        const std::size_t start = output.size();
        constexpr std::size_t room = 1024;
        output.resize(start + room);
        std::size_t produced = 0;
        soxr_error_t error = soxr_process(state_->soxr, nullptr, 0, nullptr, output.data() + start, room, &produced);
        output.resize(start + produced);
        if (error != nullptr) throw AudioCaptureError(std::string("Sample rate conversion failed: ") + error);
        if (produced < room) break;
    }
}

}  // namespace platform
