// Construction with word counting, and the JSON form of DictationEntry.
#include "core/DictationEntry.h"

#include <utility>

#include "core/JsonFields.h"

namespace rilo {

std::int64_t spaceSeparatedWordCount(const std::string& text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

DictationEntry::DictationEntry(platform::Uuid id, std::string rawText, std::string polishedText, std::string appContext,
                               double durationSeconds, std::int64_t wordCount,
                               std::chrono::system_clock::time_point timestamp)
    : id(id),
      rawText(std::move(rawText)),
      polishedText(std::move(polishedText)),
      appContext(std::move(appContext)),
      durationSeconds(durationSeconds),
      wordCount(wordCount > 0 ? wordCount : spaceSeparatedWordCount(this->polishedText)),
      timestamp(timestamp) {}

void to_json(nlohmann::json& json, const DictationEntry& entry) {
    json = nlohmann::json{{"id", entry.id.uuidString()},
                          {"rawText", entry.rawText},
                          {"polishedText", entry.polishedText},
                          {"appContext", entry.appContext},
                          {"durationSeconds", entry.durationSeconds},
                          {"wordCount", entry.wordCount},
                          {"timestamp", json_fields::encodeTime(entry.timestamp)}};
}

void from_json(const nlohmann::json& json, DictationEntry& entry) {
    using namespace json_fields;
    requireObject(json, "DictationEntry");
    DictationEntry decoded;
    decoded.id = identifier(required(json, "id"), "id");
    decoded.rawText = text(required(json, "rawText"), "rawText");
    decoded.polishedText = text(required(json, "polishedText"), "polishedText");
    decoded.appContext = text(required(json, "appContext"), "appContext");
    decoded.durationSeconds = real(required(json, "durationSeconds"), "durationSeconds");
    decoded.wordCount = int64(required(json, "wordCount"), "wordCount");
    decoded.timestamp = time(required(json, "timestamp"), "timestamp");
    entry = std::move(decoded);
}

}  // namespace rilo
