// Every preference of the application in one value. The store keeps it as one
// JSON document; every settings control writes the whole record back.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/DictationMode.h"
#include "core/DictationSuffix.h"
#include "core/PolishProvider.h"
#include "core/STTEngineType.h"

namespace rilo {

struct AppSettings {
    DictationMode dictationMode = DictationMode::pushToTalk;
    // 63 is the dictation key (Fn on the original keyboard layout).
    std::uint16_t hotkeyKeyCode = 63;
    std::uint64_t hotkeyModifiers = 0;
    std::string selectedSTTModel = "openai_whisper-small.en";
    // Without the ".gguf" extension of the constant of the same purpose.
    std::string selectedLLMModel = "phi-3-mini-q8";
    bool clipboardFallback = false;
    bool autoLearnWords = true;
    std::optional<std::string> userName;
    PolishProvider polishProvider = PolishProvider::openai;
    // A secret: the store keeps it in the secret store, never in its document.
    std::optional<std::string> openAIKey;
    bool liveMeetingIndicator = true;
    bool launchAtLogin = true;
    bool showInDock = true;
    bool showPillAlways = true;
    bool autoPasteAskMode = true;
    bool privateMode = false;
    bool showUpcomingInMenuBar = true;
    bool showEventsWithNoParticipants = false;
    DictationSuffix dictationSuffix = DictationSuffix::space;
    bool autoEnterAfterDictation = false;
    STTEngineType sttEngine = STTEngineType::appleSpeech;

    // The default record: the starting value and the store's answer while
    // nothing is saved.
    [[nodiscard]] static const AppSettings& defaults();

    bool operator==(const AppSettings&) const = default;
};

// The compact document: every field under its own name, absent optionals left out.
void to_json(nlohmann::json& json, const AppSettings& settings);
// Strict: every non-optional key is required; unknown keys are ignored.
// Throws DecodingError naming the first bad key.
void from_json(const nlohmann::json& json, AppSettings& settings);

}  // namespace rilo
