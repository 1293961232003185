// Whether a view moves: its drawing, taken again and again while the real
// event loop runs, changes. A view can be drawn whether it is shown or not,
// so a motion that goes on while nobody sees it shows too.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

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
// one that moves does so well within the longer limit.
inline constexpr int stillFor = 400;
inline constexpr int movesBefore = 5000;

}  // namespace testsupport
