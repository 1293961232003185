// Whether a view moves: its drawing, taken again and again while the real
// event loop runs, changes. A view can be drawn whether it is shown or not,
// so a motion that goes on while nobody sees it shows too.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include "tests/support/WaitUntil.h"

namespace testsupport {

// Runs the event loop until the drawing of `view` changes, or for
// `limitMilliseconds`; whether it changed.
inline bool movesWithin(QWidget& view, int limitMilliseconds) {
    const QImage before = view.grab().toImage();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < limitMilliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (view.grab().toImage() != before) return true;
    }
    return false;
}

// A motion of a few frames a second that stands still this long has stopped;
// one that moves does so within a frame or two, and the longer limit, which
// only ends a wait for a motion that never comes, leaves room for a machine
// too busy to run this program for a while.
inline constexpr int stillFor = 400;
inline int movesBefore() { return static_cast<int>(hangBound().count()); }

}  // namespace testsupport
