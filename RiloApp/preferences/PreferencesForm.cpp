// Fonts, colours, the grouped form, the switch and the store notice of the
// preferences window.
#include "RiloApp/preferences/PreferencesForm.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "RiloApp/StandardColor.h"
#include "RiloApp/main/PageStyle.h"

namespace rilo {

QFont PreferencesFonts::body(QFont::Weight weight) {
    return systemFont(13, weight);
}
QFont PreferencesFonts::caption() {
    return systemFont(11);
}
QFont PreferencesFonts::caption2() {
    return systemFont(10);
}
QFont PreferencesFonts::title3() {
    return systemFont(15);
}
QFont PreferencesFonts::largeTitle() {
    return systemFont(26, QFont::Bold);
}

QColor primaryColor(const QWidget* widget, qreal opacity) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor secondaryColor(const QWidget* widget) {
    return primaryColor(widget, 0.55);
}

QColor accentColor(const QWidget* widget) {
    return widget->palette().color(QPalette::Highlight);
}

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* heading = plainLabel(title, PreferencesFonts::body(QFont::DemiBold), primaryColor(this, 0.85));
    heading->setObjectName("sectionTitle");
    heading->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(heading);
    QColor fill = palette().color(QPalette::Base);
    auto* card = new RoundedPanel(6, fill, primaryColor(this, 0.12), 1);
    rows_ = new QVBoxLayout(card);
    rows_->setContentsMargins(10, 4, 10, 4);
    rows_->setSpacing(0);
    layout->addWidget(card);
}

void FormSection::addRow(QWidget* row) {
    if (count_++ > 0) rows_->addWidget(hairline(primaryColor(this, 0.1), 1));
    row->setMinimumHeight(30);
    rows_->addWidget(row);
}

QWidget* groupedForm(std::initializer_list<FormSection*> sections, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 12, 20, 16);
    layout->setSpacing(16);
    for (FormSection* section : sections) layout->addWidget(section);
    layout->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* labelRow(const QString& label, QWidget* value) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* text = plainLabel(label, PreferencesFonts::body(), row->palette().color(QPalette::WindowText));
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(value, 0, Qt::AlignVCenter);
    return row;
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const {
    return {34, 20};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? accentColor(this) : primaryColor(this, 0.2));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accentColor(this), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

StoreNotice::StoreNotice(QWidget* parent) : QLabel(parent) {
    setObjectName("storeNotice");
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(PreferencesFonts::caption());
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, standardColor(StandardColor::red));
    setPalette(colours);
    setContentsMargins(20, 6, 20, 0);
    hide();
}

void StoreNotice::report(const std::optional<std::string>& failure) {
    if (!failure) {
        clear();
        hide();
        return;
    }
    setText(QString::fromStdString("Not saved — " + *failure));
    show();
}

QLineEdit* formField(const char* objectName, const QString& label) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    return edit;
}

}  // namespace rilo
