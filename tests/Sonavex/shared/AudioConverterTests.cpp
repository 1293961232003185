// Conversion of files, buffers and samples to 16 kHz mono, and WAV encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "Sonavex/shared/AudioWAV.h"
#include "TestAudio.h"
#include "platform/audio/AudioFile.h"

using sonavex::AudioConverter;
using sonavex::AudioConverterError;
using sonavex::AudioWAV;

namespace {

// The mid part of a converted tone must match the mixed tone at 16 kHz.
void expectMixedToneAt16k(const std::vector<float>& samples, int channels, const std::string& label) {
    const double amplitude = testaudio::meanAmplitude(channels);
    double worst = 0;
    for (std::size_t i = 800; i + 800 < samples.size(); ++i) {
        const double expected = amplitude * std::sin(2.0 * testaudio::pi * 440.0 * static_cast<double>(i) / 16000.0);
        worst = std::max(worst, std::fabs(samples[i] - expected));
    }
    EXPECT_LT(worst, 2e-3) << label;
}

}  // namespace

TEST(AudioConverter, FilesOfEveryRateAndChannelCountBecome16kMonoOfTheSameDuration) {
    const AudioConverter converter;
    struct Container {
        int format;
        const char* suffix;
    };
    for (const Container container :
         {Container{SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav"}, Container{SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac"}}) {
        for (const int rate : {8000, 22050, 44100, 48000}) {
            for (const int channels : {1, 2, 6}) {
                const std::string label = std::string(container.suffix) + " " + std::to_string(rate) + " Hz " +
                                          std::to_string(channels) + " ch";
                testaudio::ScratchFile file(container.suffix);
                // 1.5 s: the whole-file reader sees more than one block.
                const auto frames = static_cast<std::size_t>(rate * 3 / 2);
                testaudio::writeTone(file.path(), container.format, rate, channels, frames);
                const std::vector<float> samples = converter.resampleAudioFile(file.path());
                if (rate == 16000)
                    EXPECT_EQ(samples.size(), frames) << label;
                else
                    EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 2.0) << label;
                expectMixedToneAt16k(samples, channels, label);
            }
        }
    }
}

TEST(AudioConverter, FileAtTheTargetRateIsOnlyMixedToMono) {
    testaudio::ScratchFile file(".wav");
    testaudio::writeTone(file.path(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 2, 1234);
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file.path());
    ASSERT_EQ(samples.size(), 1234u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(samples[i], (testaudio::toneSample(i, 0, 16000) + testaudio::toneSample(i, 1, 16000)) / 2, 1e-6);
}

// A caller that refuses long audio reads no further than it needs, whatever
// the file's length.
TEST(AudioConverter, ReadingAFileCanStopOncePastALength) {
    for (const int rate : {16000, 48000}) {
        testaudio::ScratchFile file(".wav");
        testaudio::writeTone(file.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1,
                             static_cast<std::size_t>(rate) * 20);
        const std::vector<float> stopped = AudioConverter().resampleAudioFile(file.path(), 16000);
        EXPECT_GT(stopped.size(), 16000u) << rate;
        EXPECT_LT(stopped.size(), 160000u) << rate;
        EXPECT_EQ(AudioConverter().resampleAudioFile(file.path(), 400000),
                  AudioConverter().resampleAudioFile(file.path()))
            << rate;
    }
}

TEST(AudioConverter, EmptyInputsGiveEmptyResults) {
    const AudioConverter converter;
    testaudio::ScratchFile file(".wav");
    testaudio::writeTone(file.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0);
    EXPECT_TRUE(converter.resampleAudioFile(file.path()).empty());
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    EXPECT_TRUE(converter.resampleBuffer(platform::AudioPCMBuffer({16000, 1}, 10)).empty());
    EXPECT_TRUE(converter.resampleBuffer(platform::AudioPCMBuffer({48000, 2}, 10)).empty());
}

TEST(AudioConverter, UnreadableFilesFailWithTheirName) {
    testaudio::ScratchFile file(".wav");
    std::ofstream(file.path()) << "this is not audio";
    try {
        (void)AudioConverter().resampleAudioFile(file.path());
        FAIL() << "a text file converted";
    } catch (const platform::AudioFileError& error) {
        EXPECT_NE(std::string(error.what()).find(file.path().string()), std::string::npos) << error.what();
    }
    EXPECT_THROW((void)AudioConverter().resampleAudioFile("/nonexistent/sonavex.wav"), platform::AudioFileError);
}

TEST(AudioConverter, BuffersInTheTargetFormatAreCopiedAndOthersConverted) {
    const AudioConverter converter;
    std::vector<float> mono(500);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i) / 1000.0f;
    EXPECT_EQ(converter.resampleBuffer(platform::AudioPCMBuffer::fromInterleaved({16000, 1}, mono)), mono);

    // Stereo 44.1 kHz: one second comes back as about one second at 16 kHz.
    std::vector<float> stereo(44100 * 2);
    for (std::size_t i = 0; i < 44100; ++i) {
        stereo[2 * i] = testaudio::toneSample(i, 0, 44100);
        stereo[2 * i + 1] = testaudio::toneSample(i, 1, 44100);
    }
    const auto converted = converter.resampleBuffer(platform::AudioPCMBuffer::fromInterleaved({44100, 2}, stereo));
    EXPECT_NEAR(static_cast<double>(converted.size()), 16000.0, 2.0);
    expectMixedToneAt16k(converted, 2, "stereo buffer");

    // A different target rate keeps one channel.
    const auto at8k = AudioConverter(8000.0).resample(converted, 16000);
    EXPECT_NEAR(static_cast<double>(at8k.size()), 8000.0, 2.0);
}

TEST(AudioConverter, SixChannelBuffersAreAveragedAndInterpolatedLinearly) {
    std::vector<float> interleaved(4800 * 6);
    for (std::size_t frame = 0; frame < 4800; ++frame)
        for (std::size_t channel = 0; channel < 6; ++channel)
            interleaved[frame * 6 + channel] = static_cast<float>(frame) * 0.001f + static_cast<float>(channel) * 0.01f;
    const auto result = AudioConverter(std::nullopt, true)
                            .resampleBuffer(platform::AudioPCMBuffer::fromInterleaved({48000, 6}, interleaved));
    ASSERT_EQ(result.size(), 1600u);
    // Mean of channel offsets 0 … 0.05 is 0.025; every third frame is taken.
    for (std::size_t i = 0; i < result.size(); i += 97) EXPECT_NEAR(result[i], 0.003f * i + 0.025f, 1e-4) << i;

    // 44.1 kHz to 16 kHz: positions fall between frames and are interpolated.
    const auto odd = AudioConverter().resampleBuffer(
        platform::AudioPCMBuffer::fromInterleaved({44100, 6}, std::span(interleaved).first(441 * 6)));
    ASSERT_EQ(odd.size(), 160u);
    EXPECT_NEAR(odd[1], 0.001f * (44100.0f / 16000.0f) + 0.025f, 1e-5);
}

TEST(AudioConverter, SampleBuffersAreCopiedThenAlwaysConverted) {
    const AudioConverter converter;
    platform::AudioSampleBuffer noFormat;
    noFormat.numSamples = 4;
    noFormat.data.resize(16);
    try {
        (void)converter.resampleSampleBuffer(noFormat);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::sampleBufferFormatMissing);
        EXPECT_STREQ(error.what(), "Sample buffer is missing a valid audio format description.");
    }

    // Planar 16-bit stereo: channel 0 holds 16384, channel 1 holds -16384.
    platform::AudioSampleBuffer planar;
    planar.formatDescription = platform::AudioStreamDescription{16000, 2, platform::SampleFormat::int16, false};
    planar.numSamples = 3;
    for (std::int16_t value : {16384, 16384, 16384, -16384, -16384, -16384}) {
        const auto* bytes = reinterpret_cast<const std::byte*>(&value);
        planar.data.insert(planar.data.end(), bytes, bytes + 2);
    }
    const platform::AudioPCMBuffer pcm = converter.extractAVAudioPCMBuffer(planar);
    ASSERT_EQ(pcm.frameLength(), 3u);
    EXPECT_EQ(pcm.sample(2, 0), 0.5f);
    EXPECT_EQ(pcm.sample(2, 1), -0.5f);

    planar.data.resize(10);
    try {
        (void)converter.extractAVAudioPCMBuffer(planar);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_STREQ(error.what(), "Failed to copy samples from CMSampleBuffer (status: -1)");
    }

    // Already in the target format, yet still passed through the resampler.
    platform::AudioSampleBuffer target;
    target.formatDescription = platform::AudioStreamDescription{16000, 1, platform::SampleFormat::float32, true};
    target.numSamples = 1000;
    target.data.resize(4000);
    const float one = 0.25f;
    for (std::size_t i = 0; i < 1000; ++i) std::memcpy(target.data.data() + 4 * i, &one, 4);
    const auto converted = converter.resampleSampleBuffer(target);
    EXPECT_EQ(converted.size(), 1000u);
}

TEST(AudioConverter, InvalidRatesFailWithTheSourceFormatError) {
    try {
        (void)AudioConverter().resample(std::vector<float>(10, 0.1f), 0.0);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::failedToCreateSourceFormat);
        EXPECT_STREQ(error.what(), "Failed to create a source audio format description for CMSampleBuffer.");
    }
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
}

TEST(AudioConverter, SourceRatesOutsideOneKilohertzTo768KilohertzAreRefused) {
    // Hostile headers: a 4 KB file declaring 400 MHz, a 100 KB one declaring
    // 1 Hz (16000 output samples per input sample), and the limits' neighbours.
    struct Case {
        double rate;
        std::size_t frames;
        bool accepted;
    };
    const Case cases[] = {
        {400e6, 2000, false}, {1, 50000, false},  {999, 999, false},
        {768001, 768, false}, {1000, 1000, true}, {768000, 7680, true},
    };
    const AudioConverter converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::vector<float> samples(c.frames, 0.1f);
        testaudio::ScratchFile file(".wav");
        {
            const auto bytes = AudioWAV::data(samples, c.rate);
            std::ofstream(file.path(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const std::function<std::vector<float>()> conversions[] = {
            [&] { return converter.resampleAudioFile(file.path()); },
            [&] { return converter.resample(samples, c.rate); },
        };
        for (const auto& convert : conversions) {
            if (c.accepted) {
                EXPECT_NEAR(static_cast<double>(convert().size()), 16000.0 * c.frames / c.rate, 2.0);
                continue;
            }
            try {
                (void)convert();
                ADD_FAILURE() << "converted";
            } catch (const AudioConverterError& error) {
                EXPECT_EQ(error.kind(), AudioConverterError::Kind::failedToCreateSourceFormat);
            }
        }
        if (!c.accepted) {
            EXPECT_THROW((void)sonavex::AudioSourceFactory().makeDiskBackedSource(file.path(), 16000),
                         sonavex::AudioSourceError);
        }
    }
}

namespace {

std::vector<std::int16_t> wavSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

}  // namespace

TEST(AudioWAV, HeaderIsTheCanonical44BytePcmLayout) {
    const auto bytes = AudioWAV::data(std::vector<float>{0.5f, -0.25f}, 24000);
    const std::vector<std::uint8_t> expected = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V',  'E',
                                                'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,    1,    0,
                                                0xC0, 0x5D, 0,   0,   0x80, 0xBB, 0, 0, 2,    0,    16,   0,
                                                'd',  'a',  't', 'a', 4,    0,    0, 0, 0xFF, 0x7F, 0x01, 0xC0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(wavSamples(bytes), (std::vector<std::int16_t>{32767, -16383}));
}

TEST(AudioWAV, SamplesArePeakNormalisedClampedAndTruncated) {
    struct Case {
        std::vector<float> input;
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {{0.0f, 0.0f}, {0, 0}},
        {{2.0f, -4.0f}, {16383, -32767}},
        {{0.001f, -0.001f, 0.0005f}, {32767, -32767, 16383}},
        {{-1.0f}, {-32767}},
        {{std::nanf(""), 0.5f, -INFINITY}, {0, 32767, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(wavSamples(AudioWAV::data(c.input, 16000)), c.expected);
}

TEST(AudioWAV, EmptyInputIsTheBareHeader) {
    const auto bytes = AudioWAV::data({}, 16000);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes[4], 36);
    EXPECT_EQ(bytes[40] | bytes[41] | bytes[42] | bytes[43], 0);
    EXPECT_THROW((void)AudioWAV::data({}, -1.0), std::invalid_argument);
}
