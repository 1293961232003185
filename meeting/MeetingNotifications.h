// The notification the meeting subsystem posts when the system audio could
// not be recorded; the application delegate observes it and shows how to
// allow it.
#pragma once

namespace rilo {

inline constexpr const char* wrenlyScreenRecordingDenied = "wrenlyScreenRecordingDenied";

}  // namespace rilo
