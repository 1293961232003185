#include "Sonavex/tts/MultilingualG2PLanguage.h"

#include <vector>

#include "platform/text/Unicode.h"

namespace sonavex {

namespace {

struct LanguageRow {
    MultilingualG2PLanguage language;
    const char* code;
    char voiceLetter;
};

constexpr LanguageRow languageRows[] = {
    {MultilingualG2PLanguage::americanEnglish, "eng-us", 'a'},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", 'b'},
    {MultilingualG2PLanguage::spanish, "spa", 'e'},
    {MultilingualG2PLanguage::french, "fra", 'f'},
    {MultilingualG2PLanguage::hindi, "hin", 'h'},
    {MultilingualG2PLanguage::italian, "ita", 'i'},
    {MultilingualG2PLanguage::japanese, "jpn", 'j'},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", 'p'},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", 'z'},
};

}  // namespace

std::string rawValue(MultilingualG2PLanguage language) {
    for (const LanguageRow& row : languageRows) {
        if (row.language == language) return row.code;
    }
    return {};
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view code) {
    for (const LanguageRow& row : languageRows) {
        if (code == row.code) return row.language;
    }
    return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) {
    return "<" + rawValue(language) + ">: ";
}

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voiceId) {
    // Characters, not bytes: "a" with a combining accent is not "a".
    const std::vector<std::string_view> characters = platform::text::characters(voiceId.substr(0, 64));
    if (characters.size() < 2) return std::nullopt;
    const std::string_view first = characters[0];
    const std::string_view second = characters[1];
    if (first.size() != 1 || (second != "f" && second != "m")) return std::nullopt;
    for (const LanguageRow& row : languageRows) {
        if (first.front() == row.voiceLetter) return row.language;
    }
    return std::nullopt;
}

}  // namespace sonavex
