// The language table, and the lenient reading of a language named by a caller.
// Lower-casing is ICU's full, locale-independent mapping, so that a caller's
// text in any script is folded the same way wherever it comes from.
#include "Sonavex/streaming/Qwen3AsrConfig.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

namespace sonavex::Qwen3AsrConfig {

namespace {

struct LanguageRow {
    Language language;
    std::string_view code;
    std::string_view englishName;
};

constexpr std::array<LanguageRow, 30> rows{{
    {Language::chinese, "zh", "Chinese"},
    {Language::english, "en", "English"},
    {Language::cantonese, "yue", "Cantonese"},
    {Language::arabic, "ar", "Arabic"},
    {Language::german, "de", "German"},
    {Language::french, "fr", "French"},
    {Language::spanish, "es", "Spanish"},
    {Language::portuguese, "pt", "Portuguese"},
    {Language::indonesian, "id", "Indonesian"},
    {Language::italian, "it", "Italian"},
    {Language::korean, "ko", "Korean"},
    {Language::russian, "ru", "Russian"},
    {Language::thai, "th", "Thai"},
    {Language::vietnamese, "vi", "Vietnamese"},
    {Language::japanese, "ja", "Japanese"},
    {Language::turkish, "tr", "Turkish"},
    {Language::hindi, "hi", "Hindi"},
    {Language::malay, "ms", "Malay"},
    {Language::dutch, "nl", "Dutch"},
    {Language::swedish, "sv", "Swedish"},
    {Language::danish, "da", "Danish"},
    {Language::finnish, "fi", "Finnish"},
    {Language::polish, "pl", "Polish"},
    {Language::czech, "cs", "Czech"},
    {Language::filipino, "fil", "Filipino"},
    {Language::persian, "fa", "Persian"},
    {Language::greek, "el", "Greek"},
    {Language::hungarian, "hu", "Hungarian"},
    {Language::macedonian, "mk", "Macedonian"},
    {Language::romanian, "ro", "Romanian"},
}};

constexpr bool rowsInDeclarationOrder() {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].language != static_cast<Language>(i)) return false;
    return true;
}
static_assert(rowsInDeclarationOrder(), "rowOf() indexes the table by case");

const LanguageRow& rowOf(Language language) noexcept {
    return rows[static_cast<std::size_t>(language)];
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

}  // namespace

const std::array<Language, 30>& allCases() noexcept {
    static constexpr std::array<Language, 30> languages = [] {
        std::array<Language, 30> ordered{};
        for (std::size_t i = 0; i < rows.size(); ++i) ordered[i] = rows[i].language;
        return ordered;
    }();
    return languages;
}

std::string_view rawValue(Language language) noexcept {
    return rowOf(language).code;
}

std::string_view englishName(Language language) noexcept {
    return rowOf(language).englishName;
}

std::optional<Language> fromRawValue(std::string_view code) noexcept {
    for (const auto& row : rows)
        if (row.code == code) return row.language;
    return std::nullopt;
}

std::optional<Language> languageFrom(std::string_view text) {
    const std::string folded = lowercased(text);
    if (auto byCode = fromRawValue(folded)) return byCode;
    for (const auto& row : rows)
        if (lowercased(row.englishName) == folded) return row.language;
    return std::nullopt;
}

}  // namespace sonavex::Qwen3AsrConfig
