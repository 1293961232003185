// Offscreen helpers of the suggestion views' tests: letting posted layout
// and timer work run, and screenshots in <build>/screenshots/, the panel's
// transparent tabs drawn over the panel's dark material.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <functional>

#include "tests/RiloApp/WrappedLabels.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

inline void settleFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Runs the event loop until `done`. The animations waited for take a fraction
// of a second; the limit, which only ends a wait for something that never
// comes, leaves room for a machine too busy to run this program for a while.
// The caller checks the result (EXPECT_TRUE(waitUntil(...)) << the value seen),
// so that a failure names its own line and condition; where a fault may keep
// a value from ever arriving, wait for the motion's end instead and check the
// value after it.
[[nodiscard]] inline ::testing::AssertionResult waitUntil(const std::function<bool()>& done) {
    const auto bound = hangBound();
    const detail::CutOfWait cutOfWait(bound);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= bound.count()) {
            const auto waited = std::chrono::milliseconds(timer.elapsed());
            const auto cut = cutOfWait.note(waited);
            return ::testing::AssertionFailure()
                   << (cut.empty() ? "not met after " + std::to_string(waited.count()) + " ms" : cut);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return ::testing::AssertionSuccess();
}

inline QString screenshotFolder() {
    const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    return folder;
}

inline QImage screenshot(QWidget& view, const QString& name) {
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(image.save(screenshotFolder() + "/" + name + ".png"));
    expectWrappedLabelsUncut(view, name.toStdString());
    return image;
}

inline QImage screenshotOnDark(QWidget& view, const QString& name) {
    const qreal ratio = view.devicePixelRatioF();
    QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(30, 30, 32));
    // The tab's own background stays out: in the panel it is transparent.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_TRUE(image.save(screenshotFolder() + "/" + name + ".png"));
    expectWrappedLabelsUncut(view, name.toStdString());
    return image;
}

}  // namespace testsupport
