// The one-line timing reports of the offline model stages, written to
// standard error behind "[Profiling] " so that they show in a terminal
// whatever the system log keeps.
#pragma once

#include <string_view>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

// Writes "[Profiling] " + line + a line feed to standard error. A failed
// write is logged as a warning through `failureLogger` and otherwise ignored.
void emitProfilingLine(std::string_view line, const AppLogger& failureLogger) noexcept;

}  // namespace sonavex
