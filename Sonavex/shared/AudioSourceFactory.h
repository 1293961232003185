// Streams an audio file of any format and length into a disk-backed sample
// source of mono 32-bit float samples at a chosen rate, one block at a time,
// so that neither the source nor the converted recording is ever held whole in
// memory. The recogniser's long-file path and the offline diarizer use it.
#pragma once

#include <filesystem>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSourceError.h"
#include "Sonavex/shared/DiskBackedAudioSampleSource.h"

namespace sonavex {

class AudioSourceFactory {
public:
    static constexpr std::size_t inputBlockFrames = 16384;

    struct MadeSource {
        DiskBackedAudioSampleSource source;
        // Wall-clock seconds of the whole operation.
        double loadDuration;
    };

    // Writes "sonavex-streaming-<UUID>.raw" (mode 0600, created exclusively) in
    // the temporary folder and maps it. The caller owns the file and calls
    // cleanup() on the source when done; on failure no file is left behind.
    // Throws AudioSourceError.
    [[nodiscard]] MadeSource makeDiskBackedSource(const std::filesystem::path& file, int targetSampleRate) const;

private:
    AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace sonavex
