// The dictation practice: instructions, record button and status on the left,
// the mock e-mail on the right.
#include "RiloApp/onboarding/DictationModeStep.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/ShownMotion.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingState.h"
#include "RiloApp/onboarding/OnboardingStyle.h"

namespace rilo {

using onboarding::white;

namespace {

QColor red(qreal opacity = 1.0) {
    QColor color = standardColor(StandardColor::red);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// A swell that goes out and back in 0.6 s each way, for as long as it runs.
void setUpPulse(QVariantAnimation& pulse) {
    pulse.setDuration(1200);
    pulse.setStartValue(0.0);
    pulse.setKeyValueAt(0.25, 0.5);
    pulse.setKeyValueAt(0.5, 1.0);
    pulse.setKeyValueAt(0.75, 0.5);
    pulse.setEndValue(0.0);
    pulse.setEasingCurve(QEasingCurve::InOutSine);
    pulse.setLoopCount(-1);
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

}  // namespace

RecordButton::RecordButton(OnboardingDictationManager& dictation, QWidget* parent)
    : QAbstractButton(parent), dictation_(dictation), pulsing_(ShownMotion::of(*this, pulseAnimation_)) {
    setFont(systemFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setUpPulse(pulseAnimation_);
    connect(&pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (dictation_.status.get().kind() == DictationStatus::Kind::recording)
            dictation_.stopRecording();
        else
            dictation_.startRecording();
    });
    watch_ = dictation_.status.subscribe([this](const DictationStatus& status) { follow(status); });
}

void RecordButton::follow(const DictationStatus& status) {
    const bool recording = status.kind() == DictationStatus::Kind::recording;
    setText(recording ? "Stop Recording" : "Start Recording");
    setEnabled(recording || dictation_.isModelReady());
    if (recording != recording_) {
        recording_ = recording;
        pulsing_->setWanted(recording);
        if (!recording) {
            pulseAnimation_.stop();  // the next recording's pulse starts afresh
            pulse_ = 0;
        }
    }
    updateGeometry();
    update();
}

QSize RecordButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int widest =
        std::max(metrics.horizontalAdvance("Start Recording"), metrics.horizontalAdvance("Stop Recording"));
    return {20 + 32 + 10 + widest + 20, 10 + 32 + 10};
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    painter.fillPath(shape, recording_ ? red(0.15) : white(0.06));
    painter.strokePath(shape, QPen(recording_ ? red(0.4) : white(0.1), 1));
    const QPointF centre(20 + 16, height() / 2.0);
    painter.setPen(Qt::NoPen);
    if (recording_) {
        const qreal radius = 16 * (1.0 + 0.4 * pulse_);
        painter.setBrush(red(0.15));
        painter.drawEllipse(centre, radius, radius);
        painter.setBrush(red());
        QPainterPath square;
        square.addRoundedRect(QRectF(centre.x() - 6, centre.y() - 6, 12, 12), 4, 4);
        painter.fillPath(square, red());
    } else {
        painter.setBrush(red());
        painter.drawEllipse(centre, 7, 7);
    }
    // White reads on the 6 % white fill of the dark window; red marks the recording.
    painter.setPen(recording_ ? red() : QColor(Qt::white));
    painter.setFont(font());
    painter.drawText(QRectF(20 + 32 + 10, 0, width() - 62, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

RecordingIndicator::RecordingIndicator(float /*level*/, QWidget* parent)
    : QWidget(parent), pulsing_(ShownMotion::of(*this, pulseAnimation_)) {
    setFixedSize(32, 32);
    setUpPulse(pulseAnimation_);
    connect(&pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toReal();
        update();
    });
    pulsing_->setWanted(true);
}

void RecordingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    const qreal halo = 12 * (1.0 + 0.3 * pulse_);
    painter.setBrush(red(0.15));
    painter.drawEllipse(centre, halo, halo);
    painter.setBrush(red());
    painter.drawEllipse(centre, 5, 5);
}

namespace onboarding {

PracticeColumn practiceColumn(const QString& title, const QString& subtitle,
                              const std::array<PracticeInstruction, 3>& instructions,
                              OnboardingDictationManager& dictation, std::function<void()> leave) {
    auto* left = new QWidget;
    left->setFixedWidth(360);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(stepHeader(title));
    column->addSpacing(10);
    column->addWidget(text(subtitle, 14, QFont::Normal, white(0.5)));
    column->addSpacing(24);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(16);
    for (int i = 0; i < 3; ++i) {
        const auto& line = instructions[static_cast<std::size_t>(i)];
        lines->addWidget(new StepInstruction(i + 1, line.verb, line.key, line.rest));
    }
    column->addLayout(lines);
    column->addSpacing(20);
    column->addWidget(new RecordButton(dictation), 0, Qt::AlignLeft);
    column->addSpacing(16);
    auto* status = new StatusLine;
    column->addWidget(status);
    column->addSpacing(20);
    auto* leaveRow = new LeaveRow(std::move(leave));
    column->addWidget(leaveRow);
    column->addStretch();
    return {left, status, leaveRow};
}

QWidget* stepHeader(const QString& title) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* mark = new RoundedPanel(6, Qt::transparent, white(0.15), 1);
    mark->setFixedSize(34, 34);
    auto* markLayout = new QVBoxLayout(mark);
    markLayout->setContentsMargins(0, 0, 0, 0);
    auto* letter = plainLabel("T", monospacedFont(18, QFont::Bold), Qt::white);
    letter->setAlignment(Qt::AlignCenter);
    markLayout->addWidget(letter);
    row->addWidget(mark);
    row->addWidget(text(title, 26, QFont::Bold, Qt::white));
    row->addStretch();
    return header;
}

StatusLine::StatusLine() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    text_ = new QLabel;
    text_->setTextFormat(Qt::PlainText);
    text_->setObjectName("statusLine");
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    setMinimumHeight(20);
    clear();
}

void StatusLine::clear() {
    delete glyph_;
    glyph_ = nullptr;
    text_->clear();
    text_->hide();
}

void StatusLine::set(Glyph glyph, const QString& content, int pixelSize, qreal opacity, int gap, int maximumLines) {
    clear();
    switch (glyph) {
        case Glyph::spinner: glyph_ = new ActivityIndicator(14, QColor::fromRgbF(0.75f, 0.75f, 0.75f)); break;
        case Glyph::greenDot: {
            auto* dot = new RoundedPanel(4, standardColor(StandardColor::green), Qt::transparent, 0);
            dot->setFixedSize(8, 8);
            glyph_ = dot;
            break;
        }
        case Glyph::checkmark:
            glyph_ = symbolLabel("checkmark.circle.fill", 14, standardColor(StandardColor::green));
            break;
        case Glyph::warning:
            glyph_ = symbolLabel("exclamationmark.triangle.fill", 14, standardColor(StandardColor::orange));
            break;
    }
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setSpacing(gap);
    row->insertWidget(0, glyph_, 0, maximumLines > 1 ? Qt::AlignTop : Qt::AlignVCenter);
    text_->setFont(systemFont(pixelSize));
    setLabelColor(text_, white(opacity));
    text_->setText(content);
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * maximumLines + 2);
    text_->show();
}

QString StatusLine::text() const {
    return text_->text();
}

LeaveRow::LeaveRow(std::function<void()> leave) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    continue_ = new GrayButton("Continue", leave);
    row->addWidget(continue_, 0, Qt::AlignVCenter);
    auto* skip = new PlainTextButton("Skip", 13, white(0.4));
    connect(skip, &QAbstractButton::clicked, this, [leave] { leave(); });
    row->addWidget(skip, 0, Qt::AlignVCenter);
    row->addStretch();
    continue_->hide();
}

void LeaveRow::setContinueShown(bool shown) {
    if (shown == continue_->isVisibleTo(this)) return;
    continue_->setVisible(shown);
    if (shown) fadeIn(continue_, 300);
}

}  // namespace onboarding

const QString& LiveEmailMockup::defaultSampleText() {
    static const QString sample =
        "\"Hello,\n\nThanks for the call this morning. Could we meet again on Monday to go over the next "
        "steps?\n\nBest regards,\nThe office\"";
    return sample;
}

LiveEmailMockup::LiveEmailMockup(OnboardingDictationManager& dictation, QString sampleText, QWidget* parent)
    : QWidget(parent), dictation_(dictation) {
    auto* card = new onboarding::Card(12, 12, 4);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    const int margin = card->shadowMargin();
    card->setMaximumHeight(400 + 2 * margin);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);

    auto* to = new QHBoxLayout;
    to->setContentsMargins(16, 14, 16, 0);
    to->setSpacing(6);
    to->addWidget(onboarding::text("To:", 12, QFont::Normal, white(0.4)));
    to->addWidget(onboarding::text("sam@example.com", 12, QFont::Normal, QColor::fromRgbF(0.65f, 0.65f, 0.65f)));
    to->addStretch();
    column->addLayout(to);
    auto* subject = new QHBoxLayout;
    subject->setContentsMargins(16, 4, 16, 10);
    subject->setSpacing(6);
    subject->addWidget(onboarding::text("Subject:", 12, QFont::Normal, white(0.4)));
    subject->addWidget(onboarding::text("Project Sync", 12, QFont::Medium, Qt::white));
    subject->addStretch();
    column->addLayout(subject);
    column->addWidget(hairline(white(0.1), 1));

    body_ = new QWidget;
    body_->setProperty("sampleText", sampleText);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(10);
    column->addWidget(body_, 1);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(dictation_.status.subscribe(changed));
    watches_.push_back(dictation_.hasDictatedOnce.subscribe(changed));
    watches_.push_back(dictation_.transcribedText.subscribe(changed));
}

void LiveEmailMockup::refresh() {
    const bool recording = dictation_.status.get().kind() == DictationStatus::Kind::recording;
    const std::string transcript = dictation_.transcribedText.get();
    const bool showTranscript = dictation_.hasDictatedOnce.get() && !transcript.empty();
    // Rebuilt only when what it shows changes, so that a running pulse carries on.
    const QString shown = QString("%1|%2|%3").arg(recording).arg(showTranscript).arg(qText(transcript));
    if (body_->property("shown").toString() == shown) return;
    body_->setProperty("shown", shown);
    auto* column = static_cast<QVBoxLayout*>(body_->layout());
    clearLayout(column);
    if (recording) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new RecordingIndicator(dictation_.audioLevel.get()));
        row->addWidget(onboarding::text("Recording... speak now", 11, QFont::Medium, red()));
        row->addStretch();
        column->addLayout(row);
    }
    if (showTranscript) {
        column->addWidget(new WrappedText(qText(transcript), systemFont(13), Qt::white, 5));
    } else {
        column->addWidget(onboarding::text("Try saying something like...", 11, QFont::DemiBold, white(0.35)));
        column->addWidget(new WrappedText(body_->property("sampleText").toString(), systemFont(13), white(0.35), 4));
    }
    column->addStretch();
}

DictationModeStep::DictationModeStep(OnboardingState& state, OnboardingDictationManager& dictation, QWidget* parent)
    : QWidget(parent), state_(state), dictation_(dictation) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(80, 0, 50, 0);
    row->setSpacing(0);
    const auto column = onboarding::practiceColumn(
        "Dictation Mode", "Try dictating the message on the right.",
        {{{"Hold", QString("fn"), "key or press fn+Space to toggle."},
          {"Speak", std::nullopt, "your message"},
          {"Release", QString("fn"), "or press fn+Space again to insert."}}},
        dictation_, [this] {
            dictation_.stopListeningForHotkey();
            state_.advance();
        });
    status_ = column.status;
    leave_ = column.leave;
    row->addWidget(column.widget);
    row->addStretch();
    auto* mockup = new LiveEmailMockup(dictation_, LiveEmailMockup::defaultSampleText());
    mockup->setFixedWidth(380);
    row->addWidget(mockup, 0, Qt::AlignVCenter);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(dictation_.status.subscribe(changed));
    watches_.push_back(dictation_.hasDictatedOnce.subscribe(changed));
}

void DictationModeStep::refresh() {
    using Kind = DictationStatus::Kind;
    using Glyph = onboarding::StatusLine::Glyph;
    const DictationStatus status = dictation_.status.get();
    switch (status.kind()) {
        case Kind::idle:
        case Kind::recording: status_->clear(); break;
        case Kind::settingUp: status_->set(Glyph::spinner, "Setting up...", 12, 0.5, 8); break;
        case Kind::ready:
            status_->set(Glyph::greenDot,
                         dictation_.hasDictatedOnce.get() ? "Nice! Try again or continue." : "Ready to dictate.", 13,
                         0.6, 6);
            break;
        case Kind::transcribing: status_->set(Glyph::spinner, "Transcribing...", 13, 0.6, 8); break;
        case Kind::done: status_->set(Glyph::checkmark, "Your words appeared on the right!", 13, 0.6, 6); break;
        case Kind::error: status_->set(Glyph::warning, qText(status.text()), 12, 0.6, 6, 2); break;
    }
    leave_->setContinueShown(dictation_.hasDictatedOnce.get());
}

void DictationModeStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownBefore_) {
        shownBefore_ = true;
        dictation_.setupSpeech();
    }
    dictation_.startListeningForHotkey();
}

void DictationModeStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    dictation_.stopListeningForHotkey();
}

}  // namespace rilo
