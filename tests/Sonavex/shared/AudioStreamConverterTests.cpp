// One live stream of capture buffers converted through one kept resampler:
// as many samples as one conversion of the whole audio, seamless joins, the
// tail at the end, and the formats that need no resampler.
#include <gtest/gtest.h>

#include <cmath>

#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioConverterError.h"
#include "Sonavex/shared/AudioStreamConverter.h"
#include "TestAudio.h"

using platform::AudioFormat;
using platform::AudioPCMBuffer;
using sonavex::AudioConverter;
using sonavex::AudioStreamConverter;

namespace {

AudioPCMBuffer toneBuffer(AudioFormat format, std::size_t firstFrame, std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t frame = firstFrame; frame < firstFrame + frames; ++frame)
        for (int channel = 0; channel < format.channelCount; ++channel)
            samples.push_back(testaudio::toneSample(frame, channel, format.sampleRate));
    return AudioPCMBuffer::fromInterleaved(format, samples);
}

void append(std::vector<float>& to, const std::vector<float>& samples) {
    to.insert(to.end(), samples.begin(), samples.end());
}

}  // namespace

TEST(AudioStreamConverter, AMinuteOfCaptureBuffersConvertsLikeTheWholeMinute) {
    for (const AudioFormat format : {AudioFormat{48000.0, 1}, AudioFormat{44100.0, 2}}) {
        SCOPED_TRACE(format.sampleRate);
        const auto minute = static_cast<std::size_t>(60 * format.sampleRate);
        const std::vector<float> whole = AudioConverter().resampleBuffer(toneBuffer(format, 0, minute));

        AudioStreamConverter stream;
        std::vector<float> streamed;
        for (std::size_t frame = 0; frame < minute; frame += 1024)
            append(streamed, stream.convert(toneBuffer(format, frame, std::min<std::size_t>(1024, minute - frame))));
        append(streamed, stream.finish());

        EXPECT_NEAR(static_cast<double>(streamed.size()), static_cast<double>(whole.size()), 1.0);
        // No seam shows: away from the ends the stream follows the tone.
        const double amplitude = testaudio::meanAmplitude(format.channelCount);
        double worst = 0;
        for (std::size_t i = 800; i + 800 < streamed.size(); ++i)
            worst = std::max(worst, std::fabs(streamed[i] - amplitude * std::sin(2.0 * testaudio::pi * 440.0 *
                                                                                 static_cast<double>(i) / 16000.0)));
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(AudioStreamConverter, AFormatChangeOrTargetFormatAudioComesAfterTheHeldTail) {
    AudioStreamConverter stream;
    std::vector<float> first = stream.convert(toneBuffer({48000.0, 1}, 0, 48000));
    const AudioPCMBuffer direct = toneBuffer(AudioConverter::workingFormat, 0, 160);
    const std::vector<float> passed = stream.convert(direct);
    // The tail of the 48 kHz second comes first, then the 160 samples as they were.
    ASSERT_GT(passed.size(), 160u);
    EXPECT_EQ(std::vector<float>(passed.end() - 160, passed.end()),
              std::vector<float>(direct.samples().begin(), direct.samples().end()));
    append(first, passed);
    EXPECT_NEAR(static_cast<double>(first.size()), 16000.0 + 160.0, 1.0);
    EXPECT_TRUE(stream.finish().empty()) << "nothing is held after a buffer in the target format";

    // reset() drops the tail instead.
    (void)stream.convert(toneBuffer({44100.0, 1}, 0, 44100));
    stream.reset();
    EXPECT_TRUE(stream.finish().empty());

    // A refused buffer leaves the stream as it was.
    (void)stream.convert(toneBuffer({48000.0, 1}, 0, 4800));
    EXPECT_THROW((void)stream.convert(toneBuffer({100.0, 1}, 0, 10)), sonavex::AudioConverterError);
    EXPECT_FALSE(stream.finish().empty());
}
