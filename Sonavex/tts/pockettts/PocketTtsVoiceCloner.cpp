#include "Sonavex/tts/pockettts/PocketTtsVoiceCloner.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AssetDownloader.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "platform/audio/AudioFile.h"
#include "platform/dsp/HalfFloat.h"
#include "platform/foundation/FileError.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t embeddingDim = 1024;
constexpr std::uint64_t maxVoiceValues = static_cast<std::uint64_t>(PocketTtsVoiceCloner::maxVoiceFrames) * 1024;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

PocketTTSError tooLong(double seconds) {
    return PocketTTSError::processingFailed("Audio too long for voice cloning: " + oneDecimal(seconds) +
                                            "s (maximum 30.0s allowed)");
}

std::string describeShape(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string littleEndianBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
        std::memcpy(bytes.data() + i * sizeof(float), &bits, sizeof bits);
    }
    return bytes;
}

}  // namespace

std::vector<float> PocketTtsVoiceCloner::loadAudio(const fs::path& file) {
    std::vector<float> samples;
    double headerSeconds = 0;
    try {
        // The header's length refuses a long recording before any decoding;
        // since headers can lie, decoding also stops one sample past the
        // longest recording accepted.
        {
            const platform::AudioFile header(file);
            const double rate = header.processingFormat().sampleRate;
            if (rate > 0) headerSeconds = static_cast<double>(header.length()) / rate;
        }
        if (!(headerSeconds > maxDurationSeconds)) {
            const AudioConverter converter(platform::AudioFormat{static_cast<double>(sampleRate), 1});
            samples = converter.resampleAudioFile(file, static_cast<std::size_t>(maxDurationSeconds * sampleRate));
            if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        }
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
    if (headerSeconds > maxDurationSeconds) throw tooLong(headerSeconds);
    return samples;
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& audioFile, const platform::MLModel& encoder) {
    const std::vector<float> samples = loadAudio(audioFile);
    return cloneVoice(std::span<const float>(samples), encoder);
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples, const platform::MLModel& encoder) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds)
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                               "s (minimum 1.0s required)");
    if (duration > maxDurationSeconds) throw tooLong(duration);

    std::size_t padded = samples.size();
    if (padded % frameSize != 0) padded += frameSize - padded % frameSize;
    logger().info("Encoding " + std::to_string(padded) + " samples (" + oneDecimal(duration) + "s)");

    // The array starts zeroed, so the padding needs no writing.
    const platform::MLMultiArray audio({1, 1, static_cast<std::int64_t>(padded)},
                                       platform::MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    const platform::MLDictionaryFeatureProvider output =
        encoder.prediction(platform::MLDictionaryFeatureProvider{{"audio", audio}});

    const platform::MLMultiArray* conditioning = output.multiArrayValue("conditioning");
    if (conditioning == nullptr)
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    // Synthesis reads 1024 values a frame; any other layout would make it
    // read past the prompt's end.
    const std::vector<std::int64_t>& shape = conditioning->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != embeddingDim)
        throw PocketTTSError::processingFailed("Unexpected conditioning shape from encoder: " + describeShape(shape) +
                                               " (expected [1, T, 1024])");

    const std::int64_t encodedFrames = shape[1];
    const int frames = static_cast<int>(std::min<std::int64_t>(encodedFrames, maxVoiceFrames));
    logger().info("Encoded to " + std::to_string(encodedFrames) + " frames, using " + std::to_string(frames));

    std::vector<float> values = extractConditioning(*conditioning, frames, static_cast<int>(shape[2]));
    const std::size_t expected = static_cast<std::size_t>(frames) * static_cast<std::size_t>(shape[2]);
    if (values.size() != expected)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(values.size()) + ", expected " +
                                               std::to_string(expected));
    return PocketTtsVoiceData{std::move(values), frames};
}

std::vector<float> PocketTtsVoiceCloner::extractConditioning(const platform::MLMultiArray& conditioning, int frames,
                                                             int embDim) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(embDim));
    // Through the strides, so padded or transposed outputs read right too.
    const std::int64_t frameStride = conditioning.strides()[1];
    const std::int64_t valueStride = conditioning.strides()[2];
    const auto read = [&](auto* data, auto convert) {
        for (std::int64_t frame = 0; frame < frames; ++frame)
            for (std::int64_t k = 0; k < embDim; ++k)
                values.push_back(convert(data[frame * frameStride + k * valueStride]));
    };
    switch (conditioning.dataType()) {
        case platform::MLMultiArrayDataType::float16:
            read(conditioning.data<std::uint16_t>(), [](std::uint16_t bits) { return platform::halfToFloat(bits); });
            break;
        case platform::MLMultiArrayDataType::float32:
            read(conditioning.data<float>(), [](float value) { return value; });
            break;
        default:
            for (std::int64_t frame = 0; frame < frames; ++frame)
                for (std::int64_t k = 0; k < embDim; ++k)
                    values.push_back(static_cast<float>(conditioning.value({0, frame, k})));
    }
    return values;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    if (voice.audioPrompt.empty()) throw PocketTTSError::processingFailed("Cannot save an empty voice");
    if (!allFinite(voice.audioPrompt))
        throw PocketTTSError::processingFailed("Cannot save a voice with non-finite values");
    const std::string bytes = littleEndianBytes(voice.audioPrompt);
    AssetDownloader::defaultDataWriter(bytes, file);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& file) {
    std::error_code status;
    if (fs::is_directory(file, status))
        throw platform::FileError(platform::FileError::Code::isDirectory, file, "is a directory");
    // Checked before opening: opening a FIFO blocks until a writer comes.
    if (fs::exists(file, status) && !fs::is_regular_file(file, status))
        throw PocketTTSError::processingFailed("Voice file is not a regular file: " + file.filename().string());
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        const auto code =
            errno == ENOENT ? platform::FileError::Code::noSuchFile : platform::FileError::Code::readFailed;
        throw platform::FileError(code, file, std::strerror(errno));
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (end < 0 || !stream)
        throw platform::FileError(platform::FileError::Code::readFailed, file, "cannot determine its size");
    const auto byteCount = static_cast<std::uint64_t>(end);
    const std::uint64_t valueCount = byteCount / sizeof(float);
    if (byteCount < sizeof(float) || valueCount % embeddingDim != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(byteCount) +
                                               " bytes (not divisible by embedding dim 1024)");
    const std::uint64_t frames = valueCount / embeddingDim;
    // Checked before reading, so an oversized file is never held whole.
    if (valueCount > maxVoiceValues)
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 250)");

    std::vector<float> values(valueCount);
    const auto wanted = static_cast<std::streamsize>(valueCount * sizeof(float));
    stream.read(reinterpret_cast<char*>(values.data()), wanted);
    if (stream.gcount() != wanted)
        throw platform::FileError(platform::FileError::Code::readFailed, file, "file shrank while read");
    if constexpr (std::endian::native == std::endian::big) {
        for (float& value : values)
            value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(value)));
    }
    if (!allFinite(values)) throw PocketTTSError::processingFailed("Voice file holds non-finite values");
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(byteCount / 1024) + " KB)");
    return PocketTtsVoiceData{std::move(values), static_cast<int>(frames)};
}

}  // namespace sonavex
