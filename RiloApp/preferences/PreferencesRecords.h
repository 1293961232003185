// What the preferences' fields become: the user's name for the settings
// record, and the new dictionary word and voice shortcut built from the add
// forms. Texts are taken exactly as typed: blanks count, nothing is trimmed.
#pragma once

#include <optional>
#include <string>

#include "core/CustomWord.h"
#include "core/VoiceShortcut.h"
#include "platform/foundation/Clock.h"

namespace rilo {

// Absent for an empty field, otherwise the text as it stands.
[[nodiscard]] std::optional<std::string> userNameFromField(const std::string& text);
[[nodiscard]] std::string fieldFromUserName(const std::optional<std::string>& userName);

// A new word with a fresh identifier, used 0 times; an empty phonetic or
// context field leaves it absent.
[[nodiscard]] CustomWord newCustomWord(const std::string& text, const std::string& phonetic, const std::string& context,
                                       platform::TimePoint now);
[[nodiscard]] VoiceShortcut newVoiceShortcut(const std::string& command, const std::string& expansion,
                                             platform::TimePoint now);

}  // namespace rilo
