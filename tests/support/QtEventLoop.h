// Runs a Qt event loop in a test until a condition holds, or for a while:
// for code whose work arrives on the loop from other threads.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <source_location>

#include "tests/support/WaitUntil.h"

namespace testsupport {

// Runs the event loop until `done` holds; the bound turns a hang into a
// failure instead of a stuck test. `where` is the line that asked for the
// wait, named when a cut bound ended it.
inline bool runEventsUntil(const std::function<bool()>& done,
                           int boundMilliseconds = static_cast<int>(hangBound().count()),
                           const std::source_location& where = std::source_location::current()) {
    const detail::CutOfWait cut{std::chrono::milliseconds(boundMilliseconds)};
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > boundMilliseconds) {
            cut.report(std::chrono::milliseconds(waited.elapsed()), where);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets the loop run a while with nothing expected to happen.
inline void runEventsFor(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace testsupport
