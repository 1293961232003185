// The plain console log of the hot-key manager and the text injector: one
// line on standard error, where a terminal or the session's journal shows it.
#pragma once

#include <string_view>

namespace rilo {

void consoleLog(std::string_view line) noexcept;

}  // namespace rilo
