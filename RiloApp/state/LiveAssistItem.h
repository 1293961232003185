// One live-assist suggestion as the meeting panel and the overlay show it:
// what the web service answered, when, and the label and symbol each kind
// and origin of answer is shown with. Made once, never changed.
#pragma once

#include <chrono>
#include <string>

#include "platform/foundation/Uuid.h"

namespace rilo {

struct LiveAssistItem {
    LiveAssistItem(std::string type, std::string content, double confidence, std::string source,
                   std::chrono::system_clock::time_point timestamp);

    platform::Uuid id;  // fresh for every item
    std::string type;
    std::string content;
    double confidence = 0;
    std::string source;
    std::chrono::system_clock::time_point timestamp;

    // Chosen by exact, case-sensitive comparison; unknown values fall to the
    // generic label and symbol.
    [[nodiscard]] std::string typeLabel() const;
    [[nodiscard]] std::string typeIcon() const;
    [[nodiscard]] std::string sourceLabel() const;
    [[nodiscard]] std::string sourceIcon() const;

    bool operator==(const LiveAssistItem&) const = default;
};

}  // namespace rilo
