// Converts a stream of mono float blocks from the capture rate to the
// application's working rate. It keeps its filter state between blocks, so
// each block is fed exactly once and the output is continuous; flush() gives
// the samples still held in the filter at the end of a recording.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {

class StreamResampler {
public:
    // Throws AudioCaptureError when the rates cannot be converted.
    StreamResampler(double inputRate, double outputRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    [[nodiscard]] double inputRate() const { return inputRate_; }
    [[nodiscard]] double outputRate() const { return outputRate_; }

    // Appends the converted samples of `input` to `output`; throws
    // AudioCaptureError when the converter fails.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends what the filter still holds; the stream then ends.
    void flush(std::vector<float>& output);

private:
    struct State;
    std::unique_ptr<State> state_;
    double inputRate_;
    double outputRate_;
};

}  // namespace platform
