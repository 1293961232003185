// Converts one live stream of PCM buffers to one channel of 32-bit float at
// the target rate, 16 kHz unless chosen otherwise, through one resampler that
// is kept from buffer to buffer. A recogniser fed with small capture buffers
// would otherwise set up a resampler for every buffer, which costs more than
// the conversion itself, and lose or add a sample at every seam; kept, the
// stream converts as one piece of audio would. The resampler holds back a
// short tail, which finish() hands over at the end of the stream.
#pragma once

#include <optional>
#include <vector>

#include "Sonavex/shared/AudioConverter.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioFormatConverter.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace sonavex {

class AudioStreamConverter {
public:
    explicit AudioStreamConverter(platform::AudioFormat targetFormat = AudioConverter::workingFormat);

    // The target-format samples that `buffer` completes. A buffer already in
    // the target format is copied as it is; a buffer of three or more
    // channels is converted alone, as AudioConverter::resampleBuffer does.
    // When the input format changes, the old resampler's tail comes first.
    // Throws AudioConverterError as resampleBuffer does; the stream is then
    // unchanged.
    [[nodiscard]] std::vector<float> convert(const platform::AudioPCMBuffer& buffer);
    // The tail the resampler still holds; the next buffer starts a new stream.
    [[nodiscard]] std::vector<float> finish();
    // Drops the resampler and whatever it holds.
    void reset() noexcept;

private:
    AudioConverter converter_;
    std::optional<platform::AudioFormatConverter> resampler_;
};

}  // namespace sonavex
