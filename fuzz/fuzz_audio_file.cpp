// Audio files (WAV, FLAC and whatever else libsndfile recognises) opened and
// read to the end, or refused with AudioFileError. The reader takes a path,
// so each input is written to one private scratch file first.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "platform/audio/AudioFile.h"

namespace {

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("wrenly-fuzz-audio-" + std::to_string(::getpid()));
    return path;
}

// A tiny compressed file can stand for hours of sound; reading stops here.
constexpr std::int64_t framesReadAtMost = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        platform::AudioFile file(scratchFile());
        platform::AudioPCMBuffer buffer(file.processingFormat(), 4096);
        std::int64_t total = 0;
        while (total < framesReadAtMost) {
            const std::size_t read = file.read(buffer, 4096);
            if (read == 0) break;
            total += static_cast<std::int64_t>(read);
        }
    } catch (const platform::AudioFileError&) {
    }
    return 0;
}
