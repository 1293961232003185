// The preferences window's building blocks. Unlike the main window, the
// preferences follow the desktop's own light or dark palette; what the tabs
// share is here: the text styles (caption, medium weight), the secondary and
// accent colours taken from the palette, a grouped form of titled sections
// with rows on a rounded card, a switch, and the notice a tab shows when the
// store refused what the user just did.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>

class QLineEdit;
class QVBoxLayout;

namespace rilo {

struct PreferencesFonts {
    static QFont body(QFont::Weight weight = QFont::Normal);  // 13
    static QFont caption();                                   // 11
    static QFont caption2();                                  // 10
    static QFont title3();                                    // 15
    static QFont largeTitle();                                // 26, bold
};

// Text at reduced contrast against `widget`'s window colour.
[[nodiscard]] QColor secondaryColor(const QWidget* widget);
// The palette's highlight colour, which stands for the accent colour.
[[nodiscard]] QColor accentColor(const QWidget* widget);
// The primary text colour at `opacity`.
[[nodiscard]] QColor primaryColor(const QWidget* widget, qreal opacity = 1.0);

// A titled group of rows on a rounded card, rows divided by hairlines.
class FormSection : public QWidget {
public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);
    void addRow(QWidget* row);

private:
    QVBoxLayout* rows_;
    int count_ = 0;
};

// A vertical stack of sections that scrolls when taller than the tab.
[[nodiscard]] QWidget* groupedForm(std::initializer_list<FormSection*> sections, QWidget* parent = nullptr);

// A text field whose placeholder and accessible name are `label`.
[[nodiscard]] QLineEdit* formField(const char* objectName, const QString& label);

// `label`, a flexible space and `value` at the trailing edge.
[[nodiscard]] QWidget* labelRow(const QString& label, QWidget* value);

// An on/off switch; clicking it flips it and reports through toggled().
class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Hidden until a store write fails; then it says so with the store's text.
class StoreNotice : public QLabel {
public:
    explicit StoreNotice(QWidget* parent = nullptr);
    // Shows the failure, or hides the notice when there is none.
    void report(const std::optional<std::string>& failure);
};

}  // namespace rilo
