// A call application that the meeting-app detector found in a call: the
// running application's own identity, the display name of the table row it
// matched ("Google Meet" for a browser), and the in-call flag. Two values are
// equal when identity and flag are; the display name takes no part.
#pragma once

#include <string>

namespace rilo {

struct DetectedMeetingApp {
    std::string bundleIdentifier;
    std::string appName;
    bool isInCall = false;

    bool operator==(const DetectedMeetingApp& other) const {
        return bundleIdentifier == other.bundleIdentifier && isInCall == other.isInCall;
    }
};

}  // namespace rilo
