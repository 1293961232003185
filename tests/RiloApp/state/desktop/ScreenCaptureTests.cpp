// The main display's picture on the test X session: a JPEG of the primary
// screen's size.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "RiloApp/state/QtScreenCapture.h"

using namespace rilo;

TEST(QtScreenCapture, EncodesThePrimaryScreenAsJPEG) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    QtScreenCapture capture;
    const auto bytes = capture.captureMainDisplayJPEG(0.6);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 2u);
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ((*bytes)[1], 0xD8);
    const QImage decoded = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()), "JPEG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QGuiApplication::primaryScreen()->geometry().size() *
                                  QGuiApplication::primaryScreen()->devicePixelRatio());
}

TEST(QtScreenCapture, GivesNothingWithoutAnApplication) {
    QtScreenCapture capture;
    EXPECT_EQ(capture.captureMainDisplayJPEG(0.6), std::nullopt);
}
