// The application's errors with the text the user sees when a step fails.
#pragma once

#include <exception>
#include <string>

namespace rilo {

class RiloError : public std::exception {
public:
    enum class Kind {
        modelLoadFailed,
        transcriptionFailed,
        polishFailed,
        injectionFailed,
        storageFailed,
        audioCaptureFailed,
        modelNotLoaded,
        accessibilityDenied
    };

    static RiloError modelLoadFailed(std::string detail);
    static RiloError transcriptionFailed(std::string detail);
    static RiloError polishFailed(std::string detail);
    static RiloError injectionFailed(std::string detail);
    static RiloError storageFailed(std::string detail);
    static RiloError audioCaptureFailed(std::string detail);
    static RiloError modelNotLoaded();
    static RiloError accessibilityDenied();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The case's detail text, unchanged; empty for the two cases without one.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // The user-visible description ("Failed to load model: " + detail, ...).
    [[nodiscard]] const std::string& errorDescription() const noexcept { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    RiloError(Kind kind, std::string detail, std::string description);
    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace rilo
