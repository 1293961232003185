// FFTW3 single-precision plans behind RealFFT. Planning is not thread-safe in
// FFTW, so every plan is made and destroyed under one lock; executing a plan
// on its own buffers is safe from any thread.
#include "platform/dsp/RealFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

std::mutex& planningMutex() {
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* memory) const noexcept { fftwf_free(memory); }
};

}  // namespace

struct RealFFT::Plan {
    std::unique_ptr<float, FftwFree> input;
    std::unique_ptr<fftwf_complex, FftwFree> output;
    fftwf_plan plan = nullptr;
    ~Plan() {
        if (plan != nullptr) {
            std::lock_guard lock(planningMutex());
            fftwf_destroy_plan(plan);
        }
    }
};

RealFFT::RealFFT(std::size_t length) : length_(length), plan_(std::make_unique<Plan>()) {
    if (length == 0) throw std::invalid_argument("a transform needs at least one point");
    plan_->input.reset(static_cast<float*>(fftwf_malloc(sizeof(float) * length)));
    plan_->output.reset(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * binCount())));
    if (!plan_->input || !plan_->output) throw std::bad_alloc();
    std::lock_guard lock(planningMutex());
    plan_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(length), plan_->input.get(), plan_->output.get(),
                                        FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (plan_->plan == nullptr) throw std::runtime_error("FFTW cannot plan this transform length");
}

RealFFT::RealFFT(RealFFT&&) noexcept = default;
RealFFT& RealFFT::operator=(RealFFT&&) noexcept = default;
RealFFT::~RealFFT() = default;

void RealFFT::forward(std::span<const float> input, std::span<std::complex<float>> output) {
    std::copy_n(input.begin(), length_, plan_->input.get());
    fftwf_execute(plan_->plan);
    const auto* bins = reinterpret_cast<const std::complex<float>*>(plan_->output.get());
    std::copy_n(bins, binCount(), output.begin());
}

void RealFFT::powerSpectrum(std::span<const float> input, std::span<float> power) {
    std::copy_n(input.begin(), length_, plan_->input.get());
    powerSpectrumOfInput(power);
}

std::span<float> RealFFT::input() noexcept {
    return {plan_->input.get(), length_};
}

void RealFFT::powerSpectrumOfInput(std::span<float> power) {
    fftwf_execute(plan_->plan);
    const fftwf_complex* bins = plan_->output.get();
    const std::size_t count = binCount();
    for (std::size_t k = 0; k < count; ++k) power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
}

}  // namespace platform
