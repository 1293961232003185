// Block-wise conversion of an audio file into a raw float file on disk.
#include "Sonavex/shared/AudioSourceFactory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFormatConverter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"

namespace sonavex {

namespace {

// Removes the partly written file on every way out but success.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    ~RemoveUnlessKept() {
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    void keep() noexcept { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes once; reports a failed close, which can mean lost data.
    void closeChecked() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
    }
    void close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void writeAll(int fd, const float* samples, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(samples);
    std::size_t remaining = count * sizeof(float);
    while (remaining > 0) {
        const ssize_t written = ::write(fd, bytes, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        bytes += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

std::string allocationMessage(const char* kind, std::size_t frames) {
    return std::string("Failed to allocate ") + kind + " buffer (" + std::to_string(frames) + " frames)";
}

// Reads, converts and writes block by block; returns the samples written.
std::int64_t streamConvert(platform::AudioFile& file, platform::AudioFormatConverter& converter, int fd) {
    const platform::AudioFormat input = file.processingFormat();
    const platform::AudioFormat output = converter.outputFormat();
    const auto outputFrames = std::max<std::size_t>(
        1024, static_cast<std::size_t>(std::ceil(
                  output.sampleRate * static_cast<double>(AudioSourceFactory::inputBlockFrames) / input.sampleRate)));
    std::optional<platform::AudioPCMBuffer> inputBuffer;
    try {
        inputBuffer.emplace(input, AudioSourceFactory::inputBlockFrames);
    } catch (const std::bad_alloc&) {
        throw AudioSourceError::processingFailed(allocationMessage("input", AudioSourceFactory::inputBlockFrames));
    }
    std::vector<float> converted;
    try {
        converted.reserve(outputFrames);
    } catch (const std::bad_alloc&) {
        throw AudioSourceError::processingFailed(allocationMessage("output", outputFrames));
    }

    std::int64_t total = 0;
    bool endOfInput = false;
    while (!endOfInput) {
        std::size_t frames = 0;
        const std::int64_t remaining = file.length() - file.framePosition();
        if (remaining > 0) {
            try {
                frames = file.read(*inputBuffer, std::min<std::size_t>(static_cast<std::size_t>(remaining),
                                                                       AudioSourceFactory::inputBlockFrames));
            } catch (const platform::AudioFileError& error) {
                throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") + error.what());
            }
        }
        converted.clear();
        try {
            if (frames > 0) {
                converter.convert(inputBuffer->samples(), converted);
            } else {
                converter.finish(converted);
                endOfInput = true;
            }
        } catch (const platform::AudioConversionError& error) {
            throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
        }
        writeAll(fd, converted.data(), converted.size());
        total += static_cast<std::int64_t>(converted.size());
    }
    return total;
}

}  // namespace

AudioSourceFactory::MadeSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& file,
                                                                        int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    try {
        platform::AudioFile audioFile(file);
        const platform::AudioFormat input = audioFile.processingFormat();
        const platform::AudioFormat output{static_cast<double>(targetSampleRate), 1};

        const std::filesystem::path temporary =
            platform::temporaryDirectory() / ("sonavex-streaming-" + platform::Uuid().uuidString() + ".raw");
        std::optional<Descriptor> handle;
        try {
            handle.emplace(platform::createExclusiveFile(temporary));
        } catch (const std::exception&) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporary.string());
        }
        RemoveUnlessKept removal(temporary);

        std::optional<platform::AudioFormatConverter> converter;
        try {
            converter.emplace(input, output);
        } catch (const platform::AudioConversionError&) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + input.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + platform::sampleRateText(input.sampleRate) + "Hz×" +
                      std::to_string(input.channelCount) + "ch → " + platform::sampleRateText(output.sampleRate) +
                      "Hz×" + std::to_string(output.channelCount) + "ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(audioFile, *converter, handle->get());
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }

        if (::fsync(handle->get()) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
        struct stat status {};
        if (::fstat(handle->get(), &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
        handle->closeChecked();
        logger_.debug("Streaming audio temp file size=" + std::to_string(status.st_size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source = DiskBackedAudioSampleSource::mapFile(temporary);
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        removal.keep();
        const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return MadeSource{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

}  // namespace sonavex
