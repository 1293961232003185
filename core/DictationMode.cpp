// Raw values and JSON form of the dictation mode.
#include "core/DictationMode.h"

#include "core/JsonFields.h"

namespace rilo {

std::string_view rawValue(DictationMode mode) {
    switch (mode) {
        case DictationMode::pushToTalk: return "pushToTalk";
        case DictationMode::toggle: return "toggle";
    }
    return {};
}

void to_json(nlohmann::json& json, DictationMode mode) {
    json = rawValue(mode);
}
void from_json(const nlohmann::json& json, DictationMode& mode) {
    json_fields::decodeEnumeration(json, mode, "DictationMode");
}

}  // namespace rilo
