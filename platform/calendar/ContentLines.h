// A look at an iCalendar text before libical parses it. libical frees a
// component tree recursively, so a file nested a few hundred thousand levels
// deep overflows the stack; the depth is measured here the way libical reads
// the lines: any line end (CRLF, LF or CR alone), and folded lines (a line end
// followed by a space or a tab) joined to the line before them.
#pragma once

#include <string_view>

namespace platform {

// The deepest BEGIN/END nesting of the content lines of `text`.
[[nodiscard]] int nestingDepth(std::string_view text);

}  // namespace platform
