// The meeting element's five looks.
#include "RiloApp/main/HomeMeetingBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// A label that gives up width instead of widening the page when its text is long.
QLabel* oneLine(const std::string& text, const QFont& font, const QColor& color, const char* name) {
    auto* label = plainLabel(qText(text), font, color);
    label->setObjectName(name);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

RoundedPanel* tintedFrame(const char* name, const QColor& tint, double fill, double stroke) {
    auto* frame = new RoundedPanel(10, withAlpha(tint, fill), withAlpha(tint, stroke), 1);
    frame->setObjectName(name);
    return frame;
}

QHBoxLayout* frameRow(QWidget* frame, int spacing) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(spacing);
    return row;
}

QPushButton* filledButton(const QString& text, const QColor& tint, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(12, QFont::DemiBold));
    button->setStyleSheet(QString("QPushButton { border: none; border-radius: 8px; padding: 6px 12px; color: white; "
                                  "background: %1; }")
                              .arg(tint.name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A red dot with a fainter, larger dot over it, as a still recording mark.
class RecordingMark final : public QWidget {
public:
    RecordingMark() {
        setObjectName("recordingMark");
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor red = standardColor(StandardColor::red);
        painter.setBrush(red);
        painter.drawEllipse(QRectF(3, 3, 10, 10));
        painter.setBrush(withAlpha(red, 0.4));
        painter.drawEllipse(QRectF(0, 0, 16, 16));
    }
};

QWidget* levelLabelWidget(const QString& symbol, const std::string& text, const char* name) {
    auto* holder = new QWidget;
    holder->setObjectName(name);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(symbolLabel(symbol, 10, Palette::textSec()));
    auto* label = plainLabel(qText(text), systemFont(10), Palette::textSec());
    label->setObjectName(QString(name) + "Text");
    row->addWidget(label);
    return holder;
}

QWidget* detectedBanner(const HomeMeetingContent& content, HomeMeetingActions& actions) {
    const QColor blue = standardColor(StandardColor::blue);
    auto* frame = tintedFrame("detectedBanner", blue, 0.08, 0.2);
    auto* row = frameRow(frame, 12);
    row->addWidget(symbolLabel("video.fill", 14, blue), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(oneLine(content.title, systemFont(13, QFont::DemiBold), Palette::textPri(), "meetingTitle"));
    if (content.participants)
        lines->addWidget(oneLine(*content.participants, systemFont(11), Palette::textSec(), "meetingParticipants"));
    row->addLayout(lines, 1);
    auto* start = filledButton("Start Notes", blue, "startNotes");
    QObject::connect(start, &QPushButton::clicked, [&actions] { actions.startNotes(); });
    row->addWidget(start, 0, Qt::AlignVCenter);
    auto* dismiss = new QPushButton;
    dismiss->setObjectName("dismissDetection");
    dismiss->setAccessibleName("Dismiss");
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setStyleSheet("QPushButton { border: none; background: transparent; padding: 2px; }");
    dismiss->setIcon(QIcon(symbolImage("xmark", 10, Palette::textTer(), 2.0)));
    dismiss->setIconSize(QSize(10, 10));
    QObject::connect(dismiss, &QPushButton::clicked, [&actions] { actions.dismissDetected(); });
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    return frame;
}

QWidget* recordingBanner(const HomeMeetingContent& content, HomeMeetingActions& actions) {
    const QColor red = standardColor(StandardColor::red);
    auto* frame = tintedFrame("recordingBanner", red, 0.12, 0.3);
    auto* row = frameRow(frame, 12);
    row->addWidget(new RecordingMark, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(oneLine(content.status, systemFont(13, QFont::DemiBold), Palette::textPri(), "meetingStatus"));
    auto* levels = new QHBoxLayout;
    levels->setSpacing(8);
    levels->addWidget(levelLabelWidget("speaker.wave.2", content.systemLevel, "systemLevel"));
    levels->addWidget(levelLabelWidget("mic", content.micLevel, "micLevel"));
    levels->addStretch(1);
    lines->addLayout(levels);
    row->addLayout(lines, 1);
    auto* stop = filledButton("Stop", red, "stopMeeting");
    QObject::connect(stop, &QPushButton::clicked, [&actions] { actions.stop(); });
    row->addWidget(stop, 0, Qt::AlignVCenter);
    return frame;
}

QWidget* processingBanner() {
    auto* frame = tintedFrame("processingBanner", standardColor(StandardColor::purple), 0.06, 0.2);
    auto* row = frameRow(frame, 12);
    row->addWidget(new ActivityIndicator(16), 0, Qt::AlignVCenter);
    row->addWidget(plainLabel("Transcribing meeting audio...", systemFont(13, QFont::Medium), Palette::textPri()), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    return frame;
}

QWidget* finishedBanner(const HomeMeetingContent& content, HomeMeetingActions& actions) {
    const QColor green = standardColor(StandardColor::green);
    auto* frame = tintedFrame("finishedBanner", green, 0.12, 0.3);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolLabel("checkmark.circle.fill", 13, green), 0, Qt::AlignVCenter);
    header->addWidget(plainLabel("Meeting Notes Ready", systemFont(13, QFont::DemiBold), Palette::textPri()), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(oneLine(content.title, systemFont(12, QFont::Medium), Palette::textSec(), "noteTitle"));
    column->addWidget(oneLine(content.statistics, systemFont(11), Palette::textTer(), "noteStatistics"));
    auto* excerpt = new WrappedText(qText(content.excerpt), systemFont(11), Palette::textSec(), 0);
    excerpt->setObjectName("noteExcerpt");
    excerpt->setMaximumLines(3);
    column->addWidget(excerpt);
    auto* buttons = new QHBoxLayout;
    // A single & in a button label would mark a shortcut key.
    auto* sync = filledButton("Save && Sync", green, "saveAndSync");
    QObject::connect(sync, &QPushButton::clicked, [&actions] { actions.saveAndSync(); });
    buttons->addWidget(sync);
    auto* dismiss = new QPushButton("Dismiss");
    dismiss->setObjectName("dismissNote");
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setFont(systemFont(12, QFont::Medium));
    dismiss->setStyleSheet(
        QString("QPushButton { border: none; background: transparent; padding: 6px 4px; color: %1; }")
            .arg(Palette::textSec().name()));
    QObject::connect(dismiss, &QPushButton::clicked, [&actions] { actions.dismissFinished(); });
    buttons->addWidget(dismiss);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return frame;
}

QWidget* nextEventCard(const HomeMeetingContent& content) {
    auto* card = new RoundedPanel(8, Palette::card(), Palette::border(), 0.5);
    card->setObjectName("nextEventCard");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(symbolLabel("calendar.badge.clock", 13, Palette::textSec()), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(oneLine(content.title, systemFont(12, QFont::Medium), Palette::textPri(), "nextEventTitle"));
    lines->addWidget(oneLine(content.detail, systemFont(11), Palette::textTer(), "nextEventDetail"));
    row->addLayout(lines, 1);
    return card;
}

}  // namespace

QWidget* makeHomeMeetingBanner(const HomeMeetingContent& content, HomeMeetingActions& actions) {
    switch (content.kind) {
        case HomeMeetingKind::none: return nullptr;
        case HomeMeetingKind::detected: return detectedBanner(content, actions);
        case HomeMeetingKind::recording: return recordingBanner(content, actions);
        case HomeMeetingKind::processing: return processingBanner();
        case HomeMeetingKind::finished: return finishedBanner(content, actions);
        case HomeMeetingKind::nextEvent: return nextEventCard(content);
    }
    return nullptr;
}

bool updateHomeMeetingBanner(QWidget* banner, const HomeMeetingContent& content) {
    if (!banner || content.kind != HomeMeetingKind::recording || banner->objectName() != "recordingBanner")
        return false;
    const std::pair<const char*, const std::string*> texts[] = {{"meetingStatus", &content.status},
                                                                {"systemLevelText", &content.systemLevel},
                                                                {"micLevelText", &content.micLevel}};
    for (const auto& [name, text] : texts) {
        auto* label = banner->findChild<QLabel*>(name);
        if (!label) return false;
        label->setText(qText(*text));
    }
    return true;
}

}  // namespace rilo
