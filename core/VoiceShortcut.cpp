// Expansion, equality and JSON form of VoiceShortcut. The date is the user's
// local calendar date (from the C library, so a changed TZ is honoured) written
// by ICU in the default locale's medium style.
#include "core/VoiceShortcut.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <ctime>
#include <memory>

#include "core/JsonFields.h"
#include "core/RecordEquality.h"

namespace rilo {

namespace {

void replaceAll(std::string& text, std::string_view placeholder, std::string_view replacement) {
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), replacement);
        position += replacement.size();
    }
}

std::string mediumLocalDate(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    // Noon UTC of the local calendar date, formatted in UTC, shows that date.
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    const auto noon = sys_days(date) + hours(12);
    const UDate millisecondsSinceEpoch =
        static_cast<UDate>(duration_cast<milliseconds>(noon.time_since_epoch()).count());

    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    if (!formatter) {
        char fallback[16];
        std::strftime(fallback, sizeof fallback, "%Y-%m-%d", &local);
        return fallback;
    }
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    icu::UnicodeString formatted;
    formatter->format(millisecondsSinceEpoch, formatted);
    std::string result;
    formatted.toUTF8String(result);
    return result;
}

}  // namespace

std::string VoiceShortcut::expandedText(const std::optional<std::string>& userName,
                                        const std::optional<std::string>& clipboardContent,
                                        std::chrono::system_clock::time_point now) const {
    std::string text = expansion;
    if (text.find("{{date}}") != std::string::npos) replaceAll(text, "{{date}}", mediumLocalDate(now));
    if (clipboardContent) replaceAll(text, "{{clipboard}}", *clipboardContent);
    if (userName) replaceAll(text, "{{name}}", *userName);
    return text;
}

bool VoiceShortcut::operator==(const VoiceShortcut& other) const {
    using record_equality::sameText;
    return id == other.id && sameText(command, other.command) && sameText(expansion, other.expansion) &&
           createdAt == other.createdAt && updatedAt == other.updatedAt && deleted == other.deleted;
}

void to_json(nlohmann::json& json, const VoiceShortcut& shortcut) {
    json = nlohmann::json::object();
    json["id"] = shortcut.id.uuidString();
    json["command"] = shortcut.command;
    json["expansion"] = shortcut.expansion;
    json["createdAt"] = json_fields::encodeTime(shortcut.createdAt);
    json["updatedAt"] = json_fields::encodeTime(shortcut.updatedAt);
    json["deleted"] = shortcut.deleted;
}

void from_json(const nlohmann::json& json, VoiceShortcut& shortcut) {
    using namespace json_fields;
    requireObject(json, "VoiceShortcut");
    VoiceShortcut decoded;
    decoded.id = identifier(required(json, "id"), "id");
    decoded.command = text(required(json, "command"), "command");
    decoded.expansion = text(required(json, "expansion"), "expansion");
    decoded.createdAt = time(required(json, "createdAt"), "createdAt");
    decoded.updatedAt = time(required(json, "updatedAt"), "updatedAt");
    decoded.deleted = flag(required(json, "deleted"), "deleted");
    shortcut = std::move(decoded);
}

}  // namespace rilo
