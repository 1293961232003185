// Raw values, labels, appended characters and JSON form of the suffix.
#include "core/DictationSuffix.h"

#include "core/JsonFields.h"

namespace rilo {

std::string_view rawValue(DictationSuffix suffix) {
    switch (suffix) {
        case DictationSuffix::none: return "none";
        case DictationSuffix::space: return "space";
        case DictationSuffix::period: return "period";
        case DictationSuffix::comma: return "comma";
        case DictationSuffix::newline: return "newline";
    }
    return {};
}

std::string_view displayName(DictationSuffix suffix) {
    switch (suffix) {
        case DictationSuffix::none: return "None";
        case DictationSuffix::space: return "Space";
        case DictationSuffix::period: return "Period + Space";
        case DictationSuffix::comma: return "Comma + Space";
        case DictationSuffix::newline: return "New Line";
    }
    return {};
}

std::string_view characters(DictationSuffix suffix) {
    switch (suffix) {
        case DictationSuffix::none: return "";
        case DictationSuffix::space: return " ";
        case DictationSuffix::period: return ". ";
        case DictationSuffix::comma: return ", ";
        case DictationSuffix::newline: return "\n";
    }
    return {};
}

void to_json(nlohmann::json& json, DictationSuffix suffix) {
    json = rawValue(suffix);
}
void from_json(const nlohmann::json& json, DictationSuffix& suffix) {
    json_fields::decodeEnumeration(json, suffix, "DictationSuffix");
}

}  // namespace rilo
