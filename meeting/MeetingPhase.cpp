#include "meeting/MeetingPhase.h"

namespace rilo {

std::string_view rawValue(MeetingPhase phase) {
    switch (phase) {
        case MeetingPhase::idle: return "idle";
        case MeetingPhase::detected: return "detected";
        case MeetingPhase::recording: return "recording";
        case MeetingPhase::processing: return "processing";
        case MeetingPhase::complete: return "complete";
        case MeetingPhase::error: return "error";
    }
    return "idle";
}

}  // namespace rilo
