// Lenient reading of the web service's answers into the application's records.
#include "service/RiloAPIRecords.h"

#include <cctype>
#include <cmath>

#include "core/UnicodeText.h"

namespace rilo {

using nlohmann::json;

std::optional<std::string> stringMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<long long> integerMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(value);
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18)
            return static_cast<long long>(value);
    }
    return std::nullopt;
}

std::optional<double> numberMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool LiveAssistResult::isActionable() const {
    return type != "idle" && !unicode_text::trimmed(content).empty() && confidence > 0.1;
}

void from_json(const json& json, LiveAssistResult& result) {
    result = LiveAssistResult{};
    if (auto v = stringMember(json, "type")) result.type = *v;
    if (auto v = stringMember(json, "content")) result.content = *v;
    if (auto v = numberMember(json, "confidence")) result.confidence = *v;
    if (auto it = json.find("competitorMentioned"); it != json.end() && it->is_boolean())
        result.competitorMentioned = it->get<bool>();
    if (auto it = json.find("sources"); it != json.end() && it->is_array()) {
        std::vector<std::string> sources;
        bool allStrings = true;
        for (const auto& element : *it) {
            if (!element.is_string()) {
                allStrings = false;
                break;
            }
            sources.push_back(element.get<std::string>());
        }
        if (allStrings) result.sources = std::move(sources);
    }
    if (auto v = stringMember(json, "source")) result.source = *v;
}

void from_json(const json& json, NoteItem& note) {
    note = NoteItem{};
    if (auto v = stringMember(json, "id")) note.id = *v;
    if (auto v = stringMember(json, "title")) note.title = *v;
    if (auto v = stringMember(json, "participant")) note.participant = *v;
    if (auto v = stringMember(json, "createdAt")) note.createdAt = *v;
}

void from_json(const json& json, DictionaryItem& item) {
    item = DictionaryItem{};
    if (auto v = stringMember(json, "id")) item.id = *v;
    if (auto v = stringMember(json, "category")) item.category = *v;
    if (auto v = stringMember(json, "label")) item.label = *v;
    item.value = stringMember(json, "value");
}

void from_json(const json& json, KnowledgeDoc& doc) {
    doc = KnowledgeDoc{};
    if (auto v = stringMember(json, "id")) doc.id = *v;
    if (auto v = stringMember(json, "title")) doc.title = *v;
    doc.sourceUrl = stringMember(json, "sourceUrl");
    if (auto v = stringMember(json, "contentType")) doc.contentType = *v;
    if (auto v = stringMember(json, "createdAt")) doc.createdAt = *v;
}

}  // namespace rilo
