// The one way loading a bigram language model fails: its file cannot be
// opened. Everything wrong inside an opened file is skipped with a warning
// instead, so that one bad line never costs the whole model.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class ARPAError : public std::exception {
public:
    enum class Kind { cannotOpen };

    // "Cannot open ARPA file: " + path
    static ARPAError cannotOpen(std::string path);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ARPAError(Kind kind, std::string path, std::string description);

    Kind kind_;
    std::string path_;
    std::string description_;
};

}  // namespace sonavex
