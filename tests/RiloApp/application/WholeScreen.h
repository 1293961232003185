// A picture of the whole X display, for the screenshots a test leaves behind.
#pragma once

#include <string>

namespace testsupport {

// Saves the display's root window as a PNG at `path`, making its folder.
bool saveWholeScreen(const std::string& path);

}  // namespace testsupport
