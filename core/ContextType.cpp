// Raw values, JSON form and the identifier classification of ContextType. The
// search works on lower-cased grapheme clusters so that a needle never matches
// half of an accented character.
#include "core/ContextType.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/JsonFields.h"
#include "core/UnicodeText.h"

namespace rilo {

namespace {

struct ClassificationRule {
    std::vector<std::string_view> needles;
    ContextType result;
};

const std::vector<ClassificationRule>& classificationRules() {
    static const std::vector<ClassificationRule> rules{
        {{"mail", "outlook", "spark"}, ContextType::email},
        {{"xcode", "vscode", "cursor", "sublime", "terminal", "iterm"}, ContextType::code},
        {{"slack", "discord", "telegram", "messages", "whatsapp"}, ContextType::chat},
        {{"notes", "notion", "obsidian", "bear"}, ContextType::notes},
    };
    return rules;
}

bool containsClusters(const std::vector<std::u16string>& haystack, const std::vector<std::u16string>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

std::string_view rawValue(ContextType type) {
    switch (type) {
        case ContextType::email: return "email";
        case ContextType::code: return "code";
        case ContextType::chat: return "chat";
        case ContextType::notes: return "notes";
        case ContextType::general: return "general";
    }
    return {};
}

ContextType contextTypeFrom(std::optional<std::string_view> bundleIdentifier) {
    if (!bundleIdentifier) return ContextType::general;
    const auto identifier = unicode_text::graphemeClusters(unicode_text::lowercased(*bundleIdentifier));
    for (const auto& rule : classificationRules())
        for (std::string_view needle : rule.needles)
            if (containsClusters(identifier, unicode_text::graphemeClusters(needle))) return rule.result;
    return ContextType::general;
}

void to_json(nlohmann::json& json, ContextType type) {
    json = rawValue(type);
}
void from_json(const nlohmann::json& json, ContextType& type) {
    json_fields::decodeEnumeration(json, type, "ContextType");
}

}  // namespace rilo
