// The error of reading a record from JSON: which key failed and why. Every
// record decoder of the application is strict and reports the first bad key.
#pragma once

#include <exception>
#include <string>

namespace rilo {

class DecodingError : public std::exception {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    static DecodingError keyNotFound(std::string key);
    // The key is present but null where a value is required.
    static DecodingError valueNotFound(std::string key, std::string_view expected);
    static DecodingError typeMismatch(std::string key, std::string_view expected);
    static DecodingError dataCorrupted(std::string key, std::string_view detail);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The failing key; empty for the top-level value itself.
    [[nodiscard]] const std::string& codingPath() const noexcept { return codingPath_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    DecodingError(Kind kind, std::string codingPath, std::string reason);
    Kind kind_;
    std::string codingPath_;
    std::string description_;
};

}  // namespace rilo
