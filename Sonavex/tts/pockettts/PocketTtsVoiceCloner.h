// Turns a short recording of a speaker into a voice prompt that PocketTts
// synthesis accepts in place of a built-in voice, by running the Mimi
// encoder, and stores such prompts in files and reads them back. The file is
// the built-in prompt layout (bare little-endian floats, 1024 a frame), so a
// cloned voice saved into "constants_bin" is also found by its id.
#pragma once

#include <filesystem>
#include <span>

#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class PocketTtsVoiceCloner {
public:
    PocketTtsVoiceCloner() = delete;

    static constexpr int sampleRate = 24000;
    static constexpr int frameSize = 1920;
    static constexpr int maxVoiceFrames = 250;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 30.0;

    // The file is read, mixed to mono and resampled to 24000 Hz first.
    [[nodiscard]] static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile,
                                                       const platform::MLModel& encoder);
    // Mono samples at 24000 Hz, between 1 and 30 seconds (both inclusive).
    [[nodiscard]] static PocketTtsVoiceData cloneVoice(std::span<const float> samples,
                                                       const platform::MLModel& encoder);

    // Replaces the file through a temporary file beside it, so a failed save
    // leaves any earlier voice there intact. Empty voices and non-finite
    // values are refused: such a file could never be loaded back.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    // Only regular files are opened (a FIFO would block for ever); sizes and
    // values are checked, one to three trailing bytes ignored.
    [[nodiscard]] static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

    // The recording as mono samples at 24000 Hz. One longer than 30 seconds
    // by its header is refused before it is decoded, and decoding stops one
    // sample past 30 seconds whatever the header says.
    [[nodiscard]] static std::vector<float> loadAudio(const std::filesystem::path& file);

private:
    [[nodiscard]] static std::vector<float> extractConditioning(const platform::MLMultiArray& conditioning, int frames,
                                                                int embDim);
};

}  // namespace sonavex
