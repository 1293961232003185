// The onboarding's shared controls, drawn for its dark window.
#include "RiloApp/onboarding/OnboardingControls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "RiloApp/StandardColor.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/OnboardingStyle.h"

namespace rilo {

using onboarding::white;

namespace {

// The button's fill: a lighter grey than the cards, so that white text reads on it.
QColor grayButtonFill(bool pressed) {
    return pressed ? QColor::fromRgbF(0.2f, 0.2f, 0.22f) : QColor::fromRgbF(0.26f, 0.26f, 0.28f);
}

}  // namespace

GrayButton::GrayButton(const QString& label, std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setFont(systemFont(14, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QSize GrayButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * 28, metrics.height() + 2 * 10};
}

void GrayButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, grayButtonFill(isDown()));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

KeyCap::KeyCap(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    QFont font = systemFont(12, QFont::Medium);
    font.setStyleStrategy(QFont::PreferAntialias);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QSize KeyCap::sizeHint() const {
    const QFontMetrics metrics(font());
    // Room below for the cap's shadow, which falls 1 down.
    return {metrics.horizontalAdvance(label_) + 2 * 8 + 2, metrics.height() + 2 * 4 + 3};
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF cap = QRectF(rect()).adjusted(1, 1, -1, -2);
    for (int ring = 2; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(cap.adjusted(-ring / 2.0, 0, ring / 2.0, ring / 2.0).translated(0, 1), 6, 6);
        QColor black(Qt::black);
        black.setAlphaF(0.15f);
        painter.fillPath(shadow, black);
    }
    QPainterPath shape;
    shape.addRoundedRect(cap, 6, 6);
    painter.fillPath(shape, onboarding::cardColor());
    painter.strokePath(shape, QPen(white(0.12), 0.5));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(cap, Qt::AlignCenter, label_);
}

namespace {

class NumberBadge final : public QWidget {
public:
    explicit NumberBadge(int number) : number_(QString::number(number)) {
        setFixedSize(24, 24);
        setFont(systemFont(13, QFont::Bold));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor blue = standardColor(StandardColor::blue);
        QColor fill = blue;
        fill.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(blue);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, number_);
    }

private:
    QString number_;
};

}  // namespace

StepInstruction::StepInstruction(int num, const QString& boldPart, std::optional<QString> key, const QString& rest,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new NumberBadge(num), 0, Qt::AlignVCenter);
    auto* sentence = new QHBoxLayout;
    sentence->setSpacing(4);
    sentence->addWidget(onboarding::text(boldPart, 15, QFont::DemiBold, Qt::white), 0, Qt::AlignVCenter);
    if (key) sentence->addWidget(new KeyCap(onboarding::keyText(*key)), 0, Qt::AlignVCenter);
    // Long key names can push the sentence past its column; the rest wraps then.
    auto* restLabel = onboarding::text(onboarding::keyText(rest), 15, QFont::Normal, Qt::white);
    restLabel->setWordWrap(true);
    sentence->addWidget(restLabel, 1, Qt::AlignVCenter);
    row->addLayout(sentence, 1);
}

OnboardingProgressBar::OnboardingProgressBar(QStringList labels, int currentIndex, QWidget* parent)
    : QWidget(parent), currentIndex_(currentIndex) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString& name : labels) {
        auto* segment = new QVBoxLayout;
        segment->setSpacing(8);
        auto* label = onboarding::text(name, 13, QFont::Normal, Qt::white);
        label->setAlignment(Qt::AlignCenter);
        auto* bar = new RoundedPanel(1, Qt::white, Qt::transparent, 0);
        bar->setFixedHeight(2);
        segment->addWidget(label);
        segment->addWidget(bar);
        row->addLayout(segment, 1);
        segments_.push_back({label, bar});
    }
    restyle();
}

void OnboardingProgressBar::setCurrentIndex(int index) {
    const int previous = currentIndex_;
    currentIndex_ = index;
    restyle();
    if (index <= previous || !isVisible()) return;
    // The newly reached segments brighten from their waiting look.
    auto* brighten = new QVariantAnimation(this);
    brighten->setDuration(300);
    brighten->setEasingCurve(QEasingCurve::InOutQuad);
    brighten->setStartValue(0.0);
    brighten->setEndValue(1.0);
    connect(brighten, &QVariantAnimation::valueChanged, this, [this, previous, index](const QVariant& value) {
        const qreal progress = value.toReal();
        for (int i = std::max(previous + 1, 0); i <= index && i < segments_.size(); ++i) {
            setLabelColor(segments_[i].label, white(0.35 + 0.65 * progress));
            static_cast<RoundedPanel*>(segments_[i].bar)->setFill(white(0.15 + 0.85 * progress));
        }
    });
    brighten->start(QAbstractAnimation::DeleteWhenStopped);
}

int OnboardingProgressBar::completeSegments() const {
    return std::clamp(currentIndex_ + 1, 0, static_cast<int>(segments_.size()));
}

void OnboardingProgressBar::restyle() {
    for (int i = 0; i < segments_.size(); ++i) {
        const bool reached = i <= currentIndex_;
        segments_[i].label->setFont(systemFont(13, reached ? QFont::DemiBold : QFont::Normal));
        setLabelColor(segments_[i].label, reached ? white(1.0) : white(0.35));
        static_cast<RoundedPanel*>(segments_[i].bar)->setFill(reached ? white(1.0) : white(0.15));
    }
}

DoneStep::DoneStep(std::function<void()> onFinish, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addStretch();
    auto* title = onboarding::text("You're all set!", 34, QFont::Bold, Qt::white);
    auto* subtitle = onboarding::text("Wrenly is ready to use anywhere", 20, QFont::Normal, white(0.45));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(new GrayButton("Finish", std::move(onFinish)), 0, Qt::AlignHCenter);
    column->addStretch();
}

}  // namespace rilo
