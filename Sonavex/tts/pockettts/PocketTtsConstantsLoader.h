// Reads the constant files and the built-in voice prompts of a PocketTts
// model repository from its "constants_bin" folder: the BOS embedding, the
// text embedding table, the tokenizer and "<voice>_audio_prompt.bin" files.
// Sizes are checked exactly, so everything downstream may rely on them.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "Sonavex/tts/pockettts/PocketTtsConstantsBundle.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"

namespace sonavex {

class PocketTtsConstantsLoader {
public:
    // Callers see the case and its values; what() only renders them.
    class LoadError : public std::exception {
    public:
        enum class Kind { fileNotFound, invalidSize, tokenizerLoadFailed };

        // A missing file, or a voice id with no usable character.
        static LoadError fileNotFound(std::string name);
        // The file's name without extension, the value count required and found.
        static LoadError invalidSize(std::string name, long long expected, long long actual);
        // The description of the tokenizer's error.
        static LoadError tokenizerLoadFailed(std::string description);

        [[nodiscard]] Kind kind() const noexcept { return kind_; }
        // The name, sentence or description the case carries.
        [[nodiscard]] const std::string& name() const noexcept { return name_; }
        [[nodiscard]] long long expected() const noexcept { return expected_; }
        [[nodiscard]] long long actual() const noexcept { return actual_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        LoadError(Kind kind, std::string name, long long expected, long long actual);
        Kind kind_;
        std::string name_;
        long long expected_ = 0;
        long long actual_ = 0;
        std::string description_;
    };

    // The bundle of `repoDirectory`/"constants_bin". Throws LoadError, or
    // platform::FileError when a file cannot be read.
    [[nodiscard]] static PocketTtsConstantsBundle load(const std::filesystem::path& repoDirectory);

    // The built-in prompt of `voice`, read from the file named after the
    // voice's letters, numbers and underscores alone. Throws LoadError, or
    // platform::FileError when the file cannot be read.
    [[nodiscard]] static PocketTtsVoiceData loadVoice(std::string_view voice,
                                                      const std::filesystem::path& repoDirectory);

    // The voice's letters, numbers and underscores: the stem of its file name.
    [[nodiscard]] static std::string voiceFileStem(std::string_view voice);
    // Throws the invalidSize LoadError, named `name`, that loadVoice gives
    // for a file of `byteCount` bytes; returns for a valid size.
    static void checkVoiceFileSize(const std::string& name, std::uint64_t byteCount);
    // The largest voice file that passes the size rule (250 frames and the
    // three stray bytes a reader ignores).
    static constexpr std::uint64_t maxVoiceFileBytes = 250ULL * 1024 * 4 + 3;
};

}  // namespace sonavex
