// The preferences' fields turned into stored values.
#include "RiloApp/preferences/PreferencesRecords.h"

namespace rilo {

namespace {

std::optional<std::string> presentWhenTyped(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> userNameFromField(const std::string& text) {
    return presentWhenTyped(text);
}

std::string fieldFromUserName(const std::optional<std::string>& userName) {
    return userName.value_or(std::string());
}

CustomWord newCustomWord(const std::string& text, const std::string& phonetic, const std::string& context,
                         platform::TimePoint now) {
    CustomWord word;
    word.id = platform::Uuid();
    word.text = text;
    word.phonetic = presentWhenTyped(phonetic);
    word.context = presentWhenTyped(context);
    word.frequency = 0;
    word.createdAt = now;
    word.updatedAt = now;
    word.deleted = false;
    return word;
}

VoiceShortcut newVoiceShortcut(const std::string& command, const std::string& expansion, platform::TimePoint now) {
    VoiceShortcut shortcut;
    shortcut.id = platform::Uuid();
    shortcut.command = command;
    shortcut.expansion = expansion;
    shortcut.createdAt = now;
    shortcut.updatedAt = now;
    shortcut.deleted = false;
    return shortcut;
}

}  // namespace rilo
