// Reading audio files with libsndfile.
#include "platform/audio/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <utility>

namespace platform {

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

AudioFileError::AudioFileError(std::filesystem::path path, const std::string& message)
    : std::runtime_error(message), path_(std::move(path)) {}

AudioFile::AudioFile(const std::filesystem::path& path) : path_(path), handle_(std::make_unique<Handle>()) {
    SF_INFO info{};
    handle_->file = sf_open(path.c_str(), SFM_READ, &info);
    if (handle_->file == nullptr)
        throw AudioFileError(path, "Cannot read audio file " + path.string() + ": " + sf_strerror(nullptr));
    format_ = AudioFormat{static_cast<double>(info.samplerate), info.channels};
    if (!format_.isValid())
        throw AudioFileError(path,
                             "Cannot read audio file " + path.string() + ": invalid format " + format_.description());
    length_ = std::max<sf_count_t>(info.frames, 0);
    // Integer samples come out scaled to [-1, 1); float files keep their values.
    sf_command(handle_->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

std::size_t AudioFile::read(AudioPCMBuffer& buffer, std::size_t frames) {
    if (!(buffer.format() == format_))
        throw AudioFileError(path_, "Cannot read audio file " + path_.string() + " into a buffer of format " +
                                        buffer.format().description());
    const std::size_t wanted = std::min(frames, buffer.frameCapacity());
    const sf_count_t got = sf_readf_float(handle_->file, buffer.storage().data(), static_cast<sf_count_t>(wanted));
    if (got < 0 || (static_cast<std::size_t>(got) < wanted && sf_error(handle_->file) != SF_ERR_NO_ERROR)) {
        buffer.setFrameLength(0);
        throw AudioFileError(path_, "Cannot read audio file " + path_.string() + ": " + sf_strerror(handle_->file));
    }
    buffer.setFrameLength(static_cast<std::size_t>(got));
    position_ += got;
    return static_cast<std::size_t>(got);
}

}  // namespace platform
