// Modal alerts as Qt message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/desktop/DesktopPermissions.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

int QtAlertPresenter::run(const Alert& alert) {
    // Message boxes need a widget application; without one nothing is shown.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        systemLog("ai.getwrenly.wrenly", "Desktop", LogLevel::error,
                  "Cannot show alert without a QApplication: " + alert.messageText);
        return -1;
    }
    QMessageBox box(QMessageBox::Information, QString::fromStdString(alert.messageText),
                    QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (const auto& title : alert.buttons) {
        // The box owns its buttons.
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace platform
