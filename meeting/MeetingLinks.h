// Finding the online-meeting link of a calendar event in its notes, location
// and URL: Zoom, Microsoft Teams, Google Meet, Webex and FaceTime, tried in
// that order, so that the service decides and not the position in the text.
#pragma once

#include <optional>
#include <string>

namespace rilo {

// The first service's leftmost link in the present texts joined by single
// spaces; case-sensitive. Nothing when no service's link is found.
[[nodiscard]] std::optional<std::string> extractMeetingURL(const std::optional<std::string>& notes,
                                                           const std::optional<std::string>& location,
                                                           const std::optional<std::string>& url);

}  // namespace rilo
