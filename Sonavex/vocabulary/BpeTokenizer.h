// Byte-pair encoding of text into the CTC model's sub-word ids, read from the
// "tokenizer.json" that comes with the CTC model repository (only its BPE
// model and added tokens are used). Immutable once loaded; encoding may run
// from several threads at once.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonavex {

class BpeTokenizer {
public:
    class Error : public std::exception {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(const std::string& message);
        static Error missingField(const std::string& fieldPath);
        static Error unsupportedTokenizerType(const std::string& type);
        [[nodiscard]] Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    // Reads folder/"tokenizer.json". File errors (platform::FileError) and
    // JSON errors (nlohmann::json::exception) pass through unchanged.
    [[nodiscard]] static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& from);

    // Always at least one id; `addSpecialTokens` adds nothing either way.
    [[nodiscard]] std::vector<int> encode(const std::string& text, bool addSpecialTokens = false) const;

    [[nodiscard]] const std::unordered_map<std::string, int>& vocab() const noexcept { return vocab_; }
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return merges_; }
    [[nodiscard]] const std::unordered_map<std::string, int>& addedTokens() const noexcept { return addedTokens_; }

    // The symbols encode starts from: normalised text with word marks, one
    // symbol per user-perceived character.
    [[nodiscard]] static std::vector<std::string> initialSymbols(const std::string& text);
    // The id of one final symbol, with the unknown-token fallbacks.
    [[nodiscard]] int idOf(const std::string& symbol) const;

private:
    struct Merge {
        int rank = 0;
        int result = 0;  // the interned index of left + right
    };

    BpeTokenizer() = default;
    void buildMergeTable();
    [[nodiscard]] int internedIndex(const std::string& symbol) const;

    std::unordered_map<std::string, int> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int> addedTokens_;
    // Every text that a rule names or makes gets a small index, and each
    // pair of indices its first rule: the same choice as searching `merges_`
    // from the start, without comparing texts in the merge rounds.
    std::unordered_map<std::string, int> symbolIndex_;
    std::vector<std::string> symbolTexts_;
    std::unordered_map<std::uint64_t, Merge> mergeTable_;
};

}  // namespace sonavex
