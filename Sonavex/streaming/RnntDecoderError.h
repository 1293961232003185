// The greedy decoder's one failure of its own: a model answered without an
// output the search needs.
#pragma once

#include <exception>
#include <string>

namespace sonavex {

class RnntDecoderError : public std::exception {
public:
    enum class Kind { missingOutput };

    // "RNNT decoder missing expected output: " + the output's name.
    static RnntDecoderError missingOutput(std::string name) {
        return RnntDecoderError(Kind::missingOutput, std::move(name));
    }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    RnntDecoderError(Kind kind, std::string name)
        : kind_(kind), name_(std::move(name)), description_("RNNT decoder missing expected output: " + name_) {}
    Kind kind_;
    std::string name_;
    std::string description_;
};

}  // namespace sonavex
