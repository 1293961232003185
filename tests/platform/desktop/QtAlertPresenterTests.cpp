// The Qt alert reports which button was chosen (offscreen, no display needed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/desktop/DesktopPermissions.h"

namespace platform {
namespace {

// Clicks the button titled `title` of the modal box once it is up.
void clickWhenShown(const QString& title) {
    QTimer::singleShot(0, [title] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == title) button->click();
        }
    });
}

TEST(QtAlertPresenter, AnswersWithTheIndexOfTheChosenButton) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "PlatformDesktopTests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QtAlertPresenter alerts;
    const Alert alert{"Accessibility Permission Required", "Why", {"Open System Settings", "Later"}};

    clickWhenShown("Later");
    EXPECT_EQ(alerts.run(alert), 1);
    clickWhenShown("Open System Settings");
    EXPECT_EQ(alerts.run(alert), 0);
}

TEST(QtAlertPresenter, ShowsNothingWithoutAnApplication) {
    QtAlertPresenter alerts;
    EXPECT_EQ(alerts.run({"Title", "Text", {"OK"}}), -1);
}

}  // namespace
}  // namespace platform
