// Inverse text normalisation (spoken form to written form: "twenty five
// percent" to "25%") through an optional native component with a C interface
// that a host may link or load into the process. The package has no rules of
// its own: without the component every operation returns its input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonavex {

class TextNormalizer {
public:
    // Finds a C function of the component by name; null when absent.
    using SymbolLookup = std::function<void*(const char* name)>;

    [[nodiscard]] static TextNormalizer& shared();

    // Searches the symbols already loaded into the process (dlsym with RTLD_DEFAULT).
    TextNormalizer();
    // Searches with `lookup` instead, for hosts that load the component themselves.
    explicit TextNormalizer(const SymbolLookup& lookup);

    [[nodiscard]] bool isNativeAvailable() const noexcept { return isNativeAvailable_; }

    [[nodiscard]] std::string normalize(const std::string& text) const;
    [[nodiscard]] std::string normalizeSentence(const std::string& text) const;
    [[nodiscard]] std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;

    // A recognition result with its text normalised as a sentence; token timings
    // stay as they were and the performance metrics are dropped when the text
    // changed. Works on any result type with `text` and `performanceMetrics`.
    template <class Result>
    requires requires(Result result) {
        result.text;
        result.performanceMetrics.reset();
    }
    [[nodiscard]] Result normalize(const Result& result) const {
        std::string text = normalizeSentence(result.text);
        if (text == result.text) return result;
        Result normalised = result;
        normalised.text = std::move(text);
        normalised.performanceMetrics.reset();
        return normalised;
    }

    void addRule(const std::string& spoken, const std::string& written) const;
    [[nodiscard]] bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    [[nodiscard]] std::uint32_t ruleCount() const;
    [[nodiscard]] std::optional<std::string> version() const;

    // Texts naming one of "period", "dash", "colon", "pipe", "slash", "dot",
    // "plus", "hash", "percent" come back with runs of blanks collapsed and
    // outer blanks removed; any other text comes back unchanged.
    [[nodiscard]] static std::string checkAmbiguousWords(const std::string& text);

private:
    using TextFunction = char* (*)(const char*);
    using SpanFunction = char* (*)(const char*, std::uint32_t);
    using FreeFunction = void (*)(char*);
    using AddRuleFunction = void (*)(const char*, const char*);
    using RemoveRuleFunction = std::int32_t (*)(const char*);
    using ClearRulesFunction = void (*)();
    using RuleCountFunction = std::uint32_t (*)();
    using VersionFunction = const char* (*)();

    // Calls the component and takes ownership of its text; null gives `text` back.
    template <class Call>
    [[nodiscard]] std::string owned(const std::string& text, Call call) const;

    bool isNativeAvailable_ = false;
    TextFunction nemoNormalize_ = nullptr;
    TextFunction nemoNormalizeSentence_ = nullptr;
    SpanFunction nemoNormalizeSentenceMaxSpan_ = nullptr;
    FreeFunction nemoFreeString_ = nullptr;
    AddRuleFunction nemoAddRule_ = nullptr;
    RemoveRuleFunction nemoRemoveRule_ = nullptr;
    ClearRulesFunction nemoClearRules_ = nullptr;
    RuleCountFunction nemoRuleCount_ = nullptr;
    VersionFunction nemoVersion_ = nullptr;
};

}  // namespace sonavex
