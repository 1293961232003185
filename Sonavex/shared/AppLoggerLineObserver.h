// A window onto every line the speech package's loggers write, for tests that
// check what a component logged. The observer runs in the logging thread.
#pragma once

#include <functional>
#include <string_view>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

using AppLoggerLineObserver =
    std::function<void(std::string_view category, AppLogger::Level level, std::string_view message)>;

// Replaces the observer; an empty function removes it.
void setAppLoggerLineObserver(AppLoggerLineObserver observer);

}  // namespace sonavex
