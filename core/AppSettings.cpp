// The settings document. Decoding has no per-field fallback: a stored document
// that lacks a key is reported, not silently patched with defaults.
#include "core/AppSettings.h"

#include "core/JsonFields.h"

namespace rilo {

const AppSettings& AppSettings::defaults() {
    static const AppSettings value{};
    return value;
}

void to_json(nlohmann::json& json, const AppSettings& settings) {
    json = nlohmann::json::object();
    json["dictationMode"] = settings.dictationMode;
    json["hotkeyKeyCode"] = settings.hotkeyKeyCode;
    json["hotkeyModifiers"] = settings.hotkeyModifiers;
    json["selectedSTTModel"] = settings.selectedSTTModel;
    json["selectedLLMModel"] = settings.selectedLLMModel;
    json["clipboardFallback"] = settings.clipboardFallback;
    json["autoLearnWords"] = settings.autoLearnWords;
    if (settings.userName) json["userName"] = *settings.userName;
    json["polishProvider"] = settings.polishProvider;
    if (settings.openAIKey) json["openAIKey"] = *settings.openAIKey;
    json["liveMeetingIndicator"] = settings.liveMeetingIndicator;
    json["launchAtLogin"] = settings.launchAtLogin;
    json["showInDock"] = settings.showInDock;
    json["showPillAlways"] = settings.showPillAlways;
    json["autoPasteAskMode"] = settings.autoPasteAskMode;
    json["privateMode"] = settings.privateMode;
    json["showUpcomingInMenuBar"] = settings.showUpcomingInMenuBar;
    json["showEventsWithNoParticipants"] = settings.showEventsWithNoParticipants;
    json["dictationSuffix"] = settings.dictationSuffix;
    json["autoEnterAfterDictation"] = settings.autoEnterAfterDictation;
    json["sttEngine"] = settings.sttEngine;
}

void from_json(const nlohmann::json& json, AppSettings& settings) {
    using namespace json_fields;
    requireObject(json, "AppSettings");
    const auto requiredFlag = [&](const char* key) { return flag(required(json, key), key); };
    AppSettings decoded;
    decoded.dictationMode =
        enumeration<DictationMode>(required(json, "dictationMode"), "dictationMode", "DictationMode");
    decoded.hotkeyKeyCode = uint16(required(json, "hotkeyKeyCode"), "hotkeyKeyCode");
    decoded.hotkeyModifiers = uint64(required(json, "hotkeyModifiers"), "hotkeyModifiers");
    decoded.selectedSTTModel = text(required(json, "selectedSTTModel"), "selectedSTTModel");
    decoded.selectedLLMModel = text(required(json, "selectedLLMModel"), "selectedLLMModel");
    decoded.clipboardFallback = requiredFlag("clipboardFallback");
    decoded.autoLearnWords = requiredFlag("autoLearnWords");
    decoded.userName = optionalText(json, "userName");
    decoded.polishProvider =
        enumeration<PolishProvider>(required(json, "polishProvider"), "polishProvider", "PolishProvider");
    decoded.openAIKey = optionalText(json, "openAIKey");
    decoded.liveMeetingIndicator = requiredFlag("liveMeetingIndicator");
    decoded.launchAtLogin = requiredFlag("launchAtLogin");
    decoded.showInDock = requiredFlag("showInDock");
    decoded.showPillAlways = requiredFlag("showPillAlways");
    decoded.autoPasteAskMode = requiredFlag("autoPasteAskMode");
    decoded.privateMode = requiredFlag("privateMode");
    decoded.showUpcomingInMenuBar = requiredFlag("showUpcomingInMenuBar");
    decoded.showEventsWithNoParticipants = requiredFlag("showEventsWithNoParticipants");
    decoded.dictationSuffix =
        enumeration<DictationSuffix>(required(json, "dictationSuffix"), "dictationSuffix", "DictationSuffix");
    decoded.autoEnterAfterDictation = requiredFlag("autoEnterAfterDictation");
    decoded.sttEngine = enumeration<STTEngineType>(required(json, "sttEngine"), "sttEngine", "STTEngineType");
    settings = std::move(decoded);
}

}  // namespace rilo
