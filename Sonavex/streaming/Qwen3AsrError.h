// The decoder-language-model recogniser's errors: a model file that is not
// there, a failed audio encoder or decoder step, a generation that cannot run
// or a file that is not what it claims. what() is the text callers show.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class Qwen3AsrError : public std::exception {
public:
    enum class Kind { modelNotFound, encoderFailed, decoderFailed, generationFailed, invalidVocabulary };

    // "Qwen3-ASR model not found: " + name.
    static Qwen3AsrError modelNotFound(const std::string& name);
    // "Audio encoder failed: " + message.
    static Qwen3AsrError encoderFailed(const std::string& message);
    // "Decoder failed: " + message.
    static Qwen3AsrError decoderFailed(const std::string& message);
    // "Generation failed: " + message.
    static Qwen3AsrError generationFailed(const std::string& message);
    // "Invalid vocabulary file".
    static Qwen3AsrError invalidVocabulary();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The carried text; empty for invalidVocabulary.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Qwen3AsrError(Kind kind, std::string message, std::string description)
        : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}
    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace sonavex
