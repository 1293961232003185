// The hint for a value of the hand-written settings file that cannot be used
// and holds a "#" after a blank: people write "sources=~/work.ics # mine" as
// a comment, but only a line that begins with "#" is one, and the "#" and
// what follows it are read as part of the value.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "; " and the hint when `value` holds a "#" after a space or tab, else
// nothing: to be added to the log line that names the value.
[[nodiscard]] std::string commentHint(std::string_view value);

}  // namespace platform
