// The shape of audio samples as they travel between files, capture and the
// speech package: 32-bit float samples at a sample rate with a channel count,
// several channels interleaved frame by frame.
#pragma once

#include <string>

namespace platform {

struct AudioFormat {
    double sampleRate = 16000.0;
    int channelCount = 1;

    // A positive, finite rate and at least one channel.
    [[nodiscard]] bool isValid() const noexcept;
    // "44100.0 Hz, 2 ch, float32": the text error messages name a format by.
    [[nodiscard]] std::string description() const;

    bool operator==(const AudioFormat&) const = default;
};

// A rate as logs show it: whole numbers keep one decimal ("48000.0"), others
// print as many digits as they need ("22050.5").
[[nodiscard]] std::string sampleRateText(double rate);

}  // namespace platform
