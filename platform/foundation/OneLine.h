// Text from outside (a setting, a path, a calendar's title) shown inside a
// log line: a line break or another control character in it would split the
// line or hide what follows, so the reader of the log sees it written out.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` (UTF-8) with each control character written out: "\n", "\r" and
// "\t" as such, the other C0 controls and DEL as "\xHH", and the C1
// controls and the line and paragraph separators as "\uHHHH". Everything
// else, a backslash included, stays as it is; bytes that are not UTF-8 too.
[[nodiscard]] std::string oneLine(std::string_view text);

}  // namespace platform
