// Layout of the note tab and its following of the meeting and the service.
#include "RiloApp/liveassist/NoteTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include "RiloApp/StandardColor.h"
#include "RiloApp/WidgetThread.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/liveassist/MeetingMoment.h"
#include "RiloApp/liveassist/NoteTabModel.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace liveassist_style;
using overlay_style::systemFont;
using overlay_style::white;
using overlay_style::withOpacity;

}  // namespace

NoteEntry::NoteEntry(LiveAssistItem item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* box = new RoundedBox(8, white(0.04));
    frame->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(textLabel(otherPartyLabel, systemFont(10, QFont::DemiBold),
                                withOpacity(standardColor(StandardColor::orange), 0.7)),
                      0, Qt::AlignVCenter);
    elapsed_ = textLabel(QString(), systemFont(9, QFont::Normal), white(0.3));
    header->addWidget(elapsed_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);
    content_ =
        new ClampedText(QString::fromStdString(item_.content), systemFont(12, QFont::Normal), white(0.8), contentLines);
    column->addWidget(content_);
}

void NoteEntry::showElapsed(const QString& elapsed) {
    if (elapsed_->text() != elapsed) elapsed_->setText(elapsed);
}

QString NoteEntry::elapsed() const {
    return elapsed_->text();
}

NoteTab::NoteTab(MeetingManagerProtocol& meetingManager, LiveAssistServiceProtocol& liveAssistService, QWidget* parent)
    : QWidget(parent), meetingManager_(meetingManager), liveAssistService_(liveAssistService) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    styleScrollBar(scroll_->verticalScrollBar());
    frame->addWidget(scroll_);
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    scroll_->setWidget(content);

    // The waiting state.
    emptyState_ = new QWidget;
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(12);
    empty->addSpacing(60);
    empty->addWidget(symbol("note.text", 28, white(0.3)), 0, Qt::AlignHCenter);
    empty->addWidget(centredParagraph("Notes will appear here as the conversation progresses",
                                      systemFont(12, QFont::Normal), white(0.4), 260));
    empty->addSpacing(60);
    contentColumn->addWidget(emptyState_);

    // The entries, then the explanation.
    list_ = new QWidget;
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(14, 14, 14, 14);
    listColumn_->setSpacing(12);
    auto* explanationBox = new QWidget;
    auto* explanationMargins = new QVBoxLayout(explanationBox);
    explanationMargins->setContentsMargins(12, 12, 12, 12);
    auto* explanation = textLabel(
        "Due to the limited nature of the transcript, detailed notes will be generated when the meeting ends.",
        systemFont(12, QFont::Normal), white(0.5));
    explanation->setWordWrap(true);
    explanationMargins->addWidget(explanation);
    explanation_ = explanationBox;
    listColumn_->addWidget(explanation_);
    listColumn_->addStretch(1);
    list_->hide();
    contentColumn->addWidget(list_);
    contentColumn->addStretch(1);
    entries_ = std::make_unique<KeyedColumn<NoteEntry>>(*listColumn_, 0, [this](const LiveAssistItem& item) {
        auto* entry = new NoteEntry(item);
        entry->showElapsed(elapsed_);
        return entry;
    });

    auto onChange = [this] { onWidgetThread(this, [this] { refresh(); }); };
    subscriptions_ = meetingManager_.observeChanges(onChange);
    subscriptions_.push_back(meetingManager_.liveTranscript().subscribe([this](const std::string& transcript) {
        onWidgetThread(this, [this, hasTranscript = !transcript.empty()] {
            hasTranscript_ = hasTranscript;
            refresh();
        });
    }));
    subscriptions_.push_back(liveAssistService_.items().subscribe([this](const std::vector<LiveAssistItem>& items) {
        onWidgetThread(this, [this, items] {
            items_ = items;
            refresh();
        });
    }));
}

NoteTab::~NoteTab() {
    subscriptions_.clear();
}

void NoteTab::refresh() {
    const NoteTabContent content = noteTabContent(meetingManager_.liveTimeline(), items_, hasTranscript_);
    elapsed_ = QString::fromStdString(elapsedText(meetingManager_.recordingDuration()));
    const bool listWasShown = list_->isVisible();
    emptyState_->setVisible(content.showsEmptyState);
    list_->setVisible(!content.showsEmptyState);
    entries_->show(content.entries, listWasShown);
    for (NoteEntry* entry : entries_->cards()) entry->showElapsed(elapsed_);
    explanation_->setVisible(content.showsExplanation);
}

bool NoteTab::showsEmptyState() const {
    return !emptyState_->isHidden();
}

bool NoteTab::showsExplanation() const {
    return !list_->isHidden() && !explanation_->isHidden();
}

}  // namespace rilo
