// The tokenizer of the CTC model set: finds "tokenizer.json" in a model
// folder (by default the ctc110m cache folder) and encodes terms into the CTC
// vocabulary's ids. Immutable once loaded.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/BpeTokenizer.h"

namespace sonavex {

class CtcTokenizer {
public:
    class Error : public std::exception {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        static Error missingFile(const std::string& name, const std::filesystem::path& location);
        static Error initializationFailed(const std::exception& underlying);
        static Error applicationSupportNotFound();
        [[nodiscard]] Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    [[nodiscard]] static CtcTokenizer load(const std::filesystem::path& from);
    // From the ctc110m cache folder.
    [[nodiscard]] static CtcTokenizer load();

    [[nodiscard]] std::vector<int> encode(const std::string& text) const { return bpeTokenizer_->encode(text); }

private:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace sonavex
