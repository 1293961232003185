// The nine languages of the multilingual grapheme-to-phoneme model, each with
// the code the model knows it by and the tag put before a word, and the
// language a Kokoro voice speaks, read off the first two letters of its id.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonavex {

enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

// The language code, e.g. "eng-us", "fra", "cmn".
[[nodiscard]] std::string rawValue(MultilingualG2PLanguage language);
[[nodiscard]] inline std::string charsiuCode(MultilingualG2PLanguage language) {
    return rawValue(language);
}
// Exactly one of the nine codes; anything else is none.
[[nodiscard]] std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view code);
// "<" + code + ">: ", e.g. "<fra>: ".
[[nodiscard]] std::string prefix(MultilingualG2PLanguage language);
// The language of a Kokoro voice id: its first letter names the language and
// its second is "f" or "m" ("af_heart" is American English); case matters.
[[nodiscard]] std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voiceId);

}  // namespace sonavex
