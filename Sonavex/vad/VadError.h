// Failures of the voice-activity detector. Errors of the model runtime, the
// audio converter and the model download pass through as they are, except
// inside a model run, where every failure becomes modelProcessingFailed.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class VadError : public std::exception {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    // "Model processing failed: " + detail
    static VadError modelProcessingFailed(std::string detail);
    // "VAD system not initialized"
    static VadError notInitialized();
    // "Failed to load VAD model"
    static VadError modelLoadingFailed();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The carried text of modelProcessingFailed; empty otherwise.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VadError(Kind kind, std::string detail, std::string description)
        : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}

    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace sonavex
