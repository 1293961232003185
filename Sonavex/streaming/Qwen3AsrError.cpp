#include "Sonavex/streaming/Qwen3AsrError.h"

namespace sonavex {

Qwen3AsrError Qwen3AsrError::modelNotFound(const std::string& name) {
    return {Kind::modelNotFound, name, "Qwen3-ASR model not found: " + name};
}

Qwen3AsrError Qwen3AsrError::encoderFailed(const std::string& message) {
    return {Kind::encoderFailed, message, "Audio encoder failed: " + message};
}

Qwen3AsrError Qwen3AsrError::decoderFailed(const std::string& message) {
    return {Kind::decoderFailed, message, "Decoder failed: " + message};
}

Qwen3AsrError Qwen3AsrError::generationFailed(const std::string& message) {
    return {Kind::generationFailed, message, "Generation failed: " + message};
}

Qwen3AsrError Qwen3AsrError::invalidVocabulary() {
    return {Kind::invalidVocabulary, {}, "Invalid vocabulary file"};
}

}  // namespace sonavex
