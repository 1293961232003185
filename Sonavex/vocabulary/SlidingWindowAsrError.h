// The errors of the sliding-window recogniser and its session. Most are never
// thrown to a caller: the recogniser logs them and hands them to its error
// recovery, which acts on the kind.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "Sonavex/shared/AudioSource.h"

namespace sonavex {

class SlidingWindowAsrError : public std::exception {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // The cause's description is kept; the cause itself is not.
    static SlidingWindowAsrError audioBufferProcessingFailed(const std::exception& cause);
    static SlidingWindowAsrError audioConversionFailed(const std::exception& cause);
    static SlidingWindowAsrError modelProcessingFailed(const std::exception& cause);
    static SlidingWindowAsrError invalidConfiguration(std::string detail);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::optional<AudioSource> source() const noexcept { return source_; }
    // The cause's description or the configuration detail; empty otherwise.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // The case with its payload, as the recovery log writes it, for example
    // "modelProcessingFailed(ASR processing failed: ...)".
    [[nodiscard]] std::string debugDescription() const;

private:
    SlidingWindowAsrError(Kind kind, std::string detail, std::string description,
                          std::optional<AudioSource> source = std::nullopt);

    Kind kind_;
    std::string detail_;
    std::string description_;
    std::optional<AudioSource> source_;
};

}  // namespace sonavex
