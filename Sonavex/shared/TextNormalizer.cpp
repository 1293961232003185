// Looking up the normalisation component and calling through its C interface.
#include "Sonavex/shared/TextNormalizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace sonavex {

namespace {

constexpr std::array<std::string_view, 9> ambiguousWords = {"period", "dash", "colon", "pipe",   "slash",
                                                            "dot",    "plus", "hash",  "percent"};

template <class Function>
Function as(void* symbol) {
    return reinterpret_cast<Function>(symbol);
}

// The component's text as valid UTF-8: invalid bytes become U+FFFD.
std::string repairedUtf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, minimum = 0x10000;
        bool valid = length > 0 && i + length <= text.size();
        std::uint32_t codePoint = length == 1 ? lead : (lead & (0x7F >> length));
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (valid && length > 1)
            valid = codePoint >= minimum && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
        if (valid) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return result;
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer normalizer;
    return normalizer;
}

TextNormalizer::TextNormalizer() : TextNormalizer([](const char* name) { return ::dlsym(RTLD_DEFAULT, name); }) {}

TextNormalizer::TextNormalizer(const SymbolLookup& lookup) {
    void* normalize = lookup("nemo_normalize");
    void* freeString = lookup("nemo_free_string");
    void* version = lookup("nemo_version");
    if (normalize == nullptr || freeString == nullptr || version == nullptr) return;
    nemoNormalize_ = as<TextFunction>(normalize);
    nemoFreeString_ = as<FreeFunction>(freeString);
    nemoVersion_ = as<VersionFunction>(version);
    nemoNormalizeSentence_ = as<TextFunction>(lookup("nemo_normalize_sentence"));
    nemoNormalizeSentenceMaxSpan_ = as<SpanFunction>(lookup("nemo_normalize_sentence_with_max_span"));
    nemoAddRule_ = as<AddRuleFunction>(lookup("nemo_add_rule"));
    nemoRemoveRule_ = as<RemoveRuleFunction>(lookup("nemo_remove_rule"));
    nemoClearRules_ = as<ClearRulesFunction>(lookup("nemo_clear_rules"));
    nemoRuleCount_ = as<RuleCountFunction>(lookup("nemo_rule_count"));
    isNativeAvailable_ = true;
}

template <class Call>
std::string TextNormalizer::owned(const std::string& text, Call call) const {
    char* result = call(text.c_str());
    if (result == nullptr) return text;
    std::string decoded = repairedUtf8(result);
    nemoFreeString_(result);
    return decoded;
}

std::string TextNormalizer::normalize(const std::string& text) const {
    if (!isNativeAvailable_ || nemoNormalize_ == nullptr || nemoFreeString_ == nullptr) return text;
    return owned(text, nemoNormalize_);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    if (!isNativeAvailable_) return text;
    const std::string checked = checkAmbiguousWords(text);
    if (nemoFreeString_ == nullptr) return checked;
    if (nemoNormalizeSentence_ != nullptr) return owned(checked, nemoNormalizeSentence_);
    if (nemoNormalize_ != nullptr) return owned(checked, nemoNormalize_);
    return checked;
}

std::string TextNormalizer::normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const {
    if (!isNativeAvailable_) return text;
    const std::string checked = checkAmbiguousWords(text);
    if (nemoFreeString_ == nullptr) return checked;
    if (nemoNormalizeSentenceMaxSpan_ != nullptr)
        return owned(checked, [&](const char* input) { return nemoNormalizeSentenceMaxSpan_(input, maxSpanTokens); });
    if (nemoNormalizeSentence_ != nullptr) return owned(checked, nemoNormalizeSentence_);
    if (nemoNormalize_ != nullptr) return owned(checked, nemoNormalize_);
    return checked;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    if (nemoAddRule_ != nullptr) nemoAddRule_(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const {
    return nemoRemoveRule_ != nullptr && nemoRemoveRule_(spoken.c_str()) != 0;
}

void TextNormalizer::clearRules() const {
    if (nemoClearRules_ != nullptr) nemoClearRules_();
}

std::uint32_t TextNormalizer::ruleCount() const {
    return nemoRuleCount_ != nullptr ? nemoRuleCount_() : 0;
}

std::optional<std::string> TextNormalizer::version() const {
    if (!isNativeAvailable_ || nemoVersion_ == nullptr) return std::nullopt;
    const char* text = nemoVersion_();
    if (text == nullptr) return std::nullopt;
    return repairedUtf8(text);
}

std::string TextNormalizer::checkAmbiguousWords(const std::string& text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    const std::string_view view = text;
    while (start <= view.size()) {
        const std::size_t end = std::min(view.find(' ', start), view.size());
        if (end > start) pieces.push_back(view.substr(start, end - start));
        start = end + 1;
    }
    const bool hasAmbiguous = std::any_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
        std::string lower(piece);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return std::find(ambiguousWords.begin(), ambiguousWords.end(), lower) != ambiguousWords.end();
    });
    if (!hasAmbiguous) return text;
    // Whether such a word is meant as a symbol or as an ordinary word is not
    // decided here; the component sees it in place.
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += pieces[i];
    }
    return joined;
}

}  // namespace sonavex
