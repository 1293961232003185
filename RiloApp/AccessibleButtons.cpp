// An accessible interface for text-less buttons, made by a factory that Qt
// asks before its own.
#include "RiloApp/AccessibleButtons.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace rilo {

namespace {

class TextlessButton final : public QAccessibleWidget {
public:
    explicit TextlessButton(QAbstractButton* button)
        : QAccessibleWidget(button, button->isCheckable() ? QAccessible::CheckBox : QAccessible::Button) {}

    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        const QAbstractButton* button = this->button();
        if (!button->accessibleName().isEmpty()) return button->accessibleName();
        if (!button->text().isEmpty()) return button->text();
        QStringList shown;
        for (const QLabel* label : button->findChildren<QLabel*>())
            if (label->isVisibleTo(button) && !label->text().isEmpty()) shown << label->text();
        return shown.isEmpty() ? button->toolTip() : shown.join(' ');
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractButton* button = this->button();
        state.checkable = button->isCheckable();
        state.checked = button->isChecked();
        state.pressed = button->isDown();
        return state;
    }

    [[nodiscard]] QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!button()->isEnabled()) return;
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    [[nodiscard]] QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }
};

QAccessibleInterface* textlessButtons(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button == nullptr || !button->text().isEmpty()) return nullptr;
    return new TextlessButton(button);
}

}  // namespace

void installAccessibleButtonNames() {
    static const bool installed = [] {
        QAccessible::installFactory(textlessButtons);
        return true;
    }();
    (void)installed;
}

}  // namespace rilo
