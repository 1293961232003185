#include "Sonavex/tts/PhonemeMapper.h"

#include <unordered_map>

#include "Sonavex/tts/PronunciationText.h"

namespace sonavex {

namespace {

using pronunciation_text::composed;

// Input symbol to replacement, both composed.
const std::unordered_map<std::string, std::string>& ipaTable() {
    static const std::unordered_map<std::string, std::string> table = [] {
        const std::pair<const char*, const char*> rows[] = {
            {"t\u0361\u0283", "\u02A7"},
            {"t\u0283", "\u02A7"},
            {"d\u0361\u0292", "\u02A4"},
            {"d\u0292", "\u02A4"},
            {"\u0283", "\u0283"},
            {"\u0292", "\u0292"},
            {"\u03B8", "\u03B8"},
            {"\u00F0", "\u00F0"},
            {"\u0279", "r"},
            {"\u027E", "t"},
            {"\u026B", "l"},
            {"\u014B", "\u014B"},
            {"\u00E6", "\u00E6"},
            {"\u0251", "\u0251"},
            {"\u0252", "\u0251"},
            {"\u028C", "\u028C"},
            {"\u026A", "\u026A"},
            {"i", "i"},
            {"\u028A", "\u028A"},
            {"u", "u"},
            {"\u0259", "\u0259"},
            {"\u025A", "\u025A"},
            {"\u025D", "\u025D"},
            {"\u025B", "\u025B"},
            {"e", "e"},
            {"o", "o"},
            {"\u0254", "\u0254"},
            {"e\u026A", "e"},
            {"o\u028A", "o"},
            {"a\u026A", "a"},
            {"a\u028A", "a"},
            {"\u0254\u026A", "\u0254"},
        };
        std::unordered_map<std::string, std::string> built;
        for (const auto& [input, replacement] : rows) built.emplace(composed(input), composed(replacement));
        return built;
    }();
    return table;
}

// The allowed symbols by composed form, each mapped to its spelling in the
// caller's set (the output must be members of that set as written).
template <class Set>
std::unordered_map<std::string, std::string> allowedByComposedForm(const Set& allowed) {
    std::unordered_map<std::string, std::string> byForm;
    byForm.reserve(allowed.size());
    for (const std::string& symbol : allowed) byForm.emplace(composed(symbol), symbol);
    return byForm;
}

std::vector<std::string> mapTokens(const std::vector<std::string>& tokens,
                                   const std::unordered_map<std::string, std::string>& allowed) {
    const auto& table = ipaTable();
    const auto allowedSpelling = [&](const std::string& form) -> const std::string* {
        const auto found = allowed.find(form);
        return found == allowed.end() ? nullptr : &found->second;
    };
    const auto allowedReplacement = [&](const std::string& form) -> const std::string* {
        const auto row = table.find(form);
        return row == table.end() ? nullptr : allowedSpelling(row->second);
    };

    std::vector<std::string> output;
    if (allowed.empty()) return output;
    output.reserve(tokens.size());
    std::size_t index = 0;
    while (index < tokens.size()) {
        const std::string token = composed(tokens[index]);
        if (const std::string* symbol = allowedSpelling(token)) {
            output.push_back(*symbol);
            index += 1;
            continue;
        }
        if (index + 1 < tokens.size()) {
            const std::string pair = composed(tokens[index] + tokens[index + 1]);
            if (const std::string* symbol = allowedSpelling(pair)) {
                output.push_back(*symbol);
                index += 2;
                continue;
            }
            if (const std::string* symbol = allowedReplacement(pair)) {
                output.push_back(*symbol);
                index += 2;
                continue;
            }
        }
        if (const std::string* symbol = allowedReplacement(token)) output.push_back(*symbol);
        index += 1;
    }
    return output;
}

}  // namespace

std::vector<std::string> PhonemeMapper::mapIPA(const std::vector<std::string>& tokens,
                                               const std::set<std::string>& allowed) {
    return mapTokens(tokens, allowedByComposedForm(allowed));
}

std::vector<std::string> PhonemeMapper::mapIPA(const std::vector<std::string>& tokens,
                                               const std::unordered_set<std::string>& allowed) {
    return mapTokens(tokens, allowedByComposedForm(allowed));
}

}  // namespace sonavex
