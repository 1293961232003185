// Modal alerts as Qt message boxes.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/desktop/DesktopPermissions.h"

namespace platform {

int QtAlertPresenter::run(const Alert& alert) {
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
