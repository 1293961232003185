// Storage and bounds of PCM buffers.
#include "platform/audio/AudioPCMBuffer.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::size_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    if (!format.isValid()) throw std::invalid_argument("invalid audio format " + format.description());
    samples_.resize(frameCapacity * static_cast<std::size_t>(format.channelCount));
}

AudioPCMBuffer AudioPCMBuffer::fromInterleaved(AudioFormat format, std::span<const float> samples) {
    const auto channels = static_cast<std::size_t>(std::max(format.channelCount, 1));
    AudioPCMBuffer buffer(format, samples.size() / channels);
    std::copy_n(samples.begin(), buffer.samples_.size(), buffer.samples_.begin());
    buffer.frameLength_ = buffer.frameCapacity_;
    return buffer;
}

void AudioPCMBuffer::setFrameLength(std::size_t frames) {
    if (frames > frameCapacity_) throw std::out_of_range("frame length beyond the buffer's capacity");
    frameLength_ = frames;
}

std::span<float> AudioPCMBuffer::samples() noexcept {
    return std::span<float>(samples_).first(frameLength_ * static_cast<std::size_t>(format_.channelCount));
}

std::span<const float> AudioPCMBuffer::samples() const noexcept {
    return std::span<const float>(samples_).first(frameLength_ * static_cast<std::size_t>(format_.channelCount));
}

}  // namespace platform
