// The whole X screen as the user sees it, kept for review.
#pragma once

#include <string>

namespace testsupport {

// Saves the screen as <build>/screenshots/<name>.png; false when it could not.
bool saveScreenshot(const std::string& name);

}  // namespace testsupport
