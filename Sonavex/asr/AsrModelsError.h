// Failures of finding, loading and reading the recogniser's model set.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace sonavex {

class AsrModelsError : public std::exception {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    [[nodiscard]] static AsrModelsError modelNotFound(std::string name, const std::filesystem::path& location) {
        return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + location.string()};
    }
    [[nodiscard]] static AsrModelsError downloadFailed(const std::string& message) {
        return {Kind::downloadFailed, "Failed to download ASR models: " + message};
    }
    [[nodiscard]] static AsrModelsError loadingFailed(const std::string& message) {
        return {Kind::loadingFailed, "Failed to load ASR models: " + message};
    }
    [[nodiscard]] static AsrModelsError modelCompilationFailed(const std::string& message) {
        return {Kind::modelCompilationFailed,
                "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading."};
    }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    AsrModelsError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

}  // namespace sonavex
