// A spoken command and the text that replaces it. The expansion may hold the
// placeholders "{{date}}", "{{clipboard}}" and "{{name}}", filled at use.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Uuid.h"

namespace rilo {

struct VoiceShortcut {
    platform::Uuid id;
    std::string command;
    std::string expansion;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
    bool deleted = false;

    // The expansion with "{{date}}" replaced by the local date of `now` in the
    // user's medium date style, then "{{clipboard}}" by the clipboard text and
    // "{{name}}" by the user name, each only when given; an absent value
    // leaves its placeholder as written.
    [[nodiscard]] std::string expandedText(
        const std::optional<std::string>& userName, const std::optional<std::string>& clipboardContent,
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

    // Every field; texts by canonical equivalence, times exactly.
    bool operator==(const VoiceShortcut& other) const;
};

void to_json(nlohmann::json& json, const VoiceShortcut& shortcut);
void from_json(const nlohmann::json& json, VoiceShortcut& shortcut);

}  // namespace rilo
