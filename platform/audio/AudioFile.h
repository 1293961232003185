// An audio file opened for reading through libsndfile (WAV, FLAC, Ogg, AIFF
// and the other formats it knows). Samples come out as 32-bit float at the
// file's own rate and channel count, the file's "processing format".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace platform {

// A file that cannot be opened or read as audio; the text names the file.
class AudioFileError : public std::runtime_error {
public:
    AudioFileError(std::filesystem::path path, const std::string& message);
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

class AudioFile {
public:
    // Throws AudioFileError when the file is missing or not audio libsndfile can read.
    explicit AudioFile(const std::filesystem::path& path);
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    ~AudioFile();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] const AudioFormat& processingFormat() const noexcept { return format_; }
    // Length in frames and the next frame a read returns.
    [[nodiscard]] std::int64_t length() const noexcept { return length_; }
    [[nodiscard]] std::int64_t framePosition() const noexcept { return position_; }

    // Reads up to `frames` frames (at most the buffer's capacity) into `buffer`,
    // whose format must be the processing format, and sets its frame length.
    // Returns the frames read; 0 at the end. Throws AudioFileError on a read error.
    std::size_t read(AudioPCMBuffer& buffer, std::size_t frames);

private:
    struct Handle;
    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
    AudioFormat format_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace platform
