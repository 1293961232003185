#include "Sonavex/vocabulary/SlidingWindowAsrError.h"

#include <utility>

namespace sonavex {

namespace {

const char* caseName(SlidingWindowAsrError::Kind kind) {
    using Kind = SlidingWindowAsrError::Kind;
    switch (kind) {
        case Kind::streamAlreadyExists: return "streamAlreadyExists";
        case Kind::audioBufferProcessingFailed: return "audioBufferProcessingFailed";
        case Kind::audioConversionFailed: return "audioConversionFailed";
        case Kind::modelProcessingFailed: return "modelProcessingFailed";
        case Kind::invalidConfiguration: return "invalidConfiguration";
        case Kind::modelsNotLoaded: return "modelsNotLoaded";
        case Kind::bufferOverflow: return "bufferOverflow";
    }
    return "";
}

}  // namespace

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, std::string detail, std::string description,
                                             std::optional<AudioSource> source)
    : kind_(kind), detail_(std::move(detail)), description_(std::move(description)), source_(source) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    std::string name(toString(source));
    return {Kind::streamAlreadyExists, name, "A stream already exists for source: " + name, source};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::exception& cause) {
    return {Kind::audioBufferProcessingFailed, cause.what(),
            std::string("Audio buffer processing failed: ") + cause.what()};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::exception& cause) {
    return {Kind::audioConversionFailed, cause.what(), std::string("Audio conversion failed: ") + cause.what()};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::exception& cause) {
    return {Kind::modelProcessingFailed, cause.what(), std::string("Model processing failed: ") + cause.what()};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string detail) {
    std::string description = "Invalid configuration: " + detail;
    return {Kind::invalidConfiguration, std::move(detail), std::move(description)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, {}, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, {}, "Audio buffer overflow occurred"};
}

std::string SlidingWindowAsrError::debugDescription() const {
    std::string text = caseName(kind_);
    if (!detail_.empty()) text += "(" + detail_ + ")";
    return text;
}

}  // namespace sonavex
