// The stage of the meeting manager's state machine, shown by the banner, the
// panel and the main window, and mirrored into the application's own phase.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class MeetingPhase { idle, detected, recording, processing, complete, error };

[[nodiscard]] std::string_view rawValue(MeetingPhase phase);

template <>
struct EnumCases<MeetingPhase> {
    static constexpr std::array all{MeetingPhase::idle,       MeetingPhase::detected, MeetingPhase::recording,
                                    MeetingPhase::processing, MeetingPhase::complete, MeetingPhase::error};
    static constexpr bool listable = true;
};

}  // namespace rilo

// A phase hashes as its raw value.
template <>
struct std::hash<rilo::MeetingPhase> {
    std::size_t operator()(rilo::MeetingPhase phase) const noexcept {
        return std::hash<std::string_view>{}(rilo::rawValue(phase));
    }
};
