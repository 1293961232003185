// Layout of the assistant tab and its following of the service and meeting.
#include "RiloApp/liveassist/AskWrenlyTab.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/WidgetThread.h"
#include "RiloApp/liveassist/AskWrenlyCard.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/liveassist/PulsingSymbol.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace liveassist_style;
using overlay_style::systemFont;
using overlay_style::white;

constexpr int scrollMs = 350;

}  // namespace

AskWrenlyTab::AskWrenlyTab(LiveAssistServiceProtocol& service, MeetingManagerProtocol& meetingManager,
                           platform::Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), service_(service), meetingManager_(meetingManager), clipboard_(clipboard) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The waiting state.
    emptyState_ = new QWidget;
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(12);
    empty->addStretch(1);
    emptySymbol_ = new PulsingSymbol("sparkles", 28, white(0.3));
    empty->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    spinnerRow_ = new QWidget;
    auto* spinner = new QHBoxLayout(spinnerRow_);
    spinner->setContentsMargins(0, 0, 0, 0);
    spinner->setSpacing(6);
    spinner->addWidget(new ActivityIndicator(10, white(0.5)), 0, Qt::AlignVCenter);
    spinner->addWidget(textLabel("Analyzing conversation...", systemFont(12, QFont::Normal), white(0.5)), 0,
                       Qt::AlignVCenter);
    empty->addWidget(spinnerRow_, 0, Qt::AlignHCenter);
    listeningText_ =
        centredParagraph("Wrenly is listening to your call and will surface relevant answers, objections, and insights",
                         systemFont(12, QFont::Normal), white(0.4), 280);
    empty->addWidget(listeningText_);
    empty->addStretch(1);
    column->addWidget(emptyState_, 1);

    // The cards.
    list_ = new QScrollArea;
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    styleScrollBar(list_->verticalScrollBar());
    auto* content = new QWidget;
    cardColumn_ = new QVBoxLayout(content);
    cardColumn_->setContentsMargins(14, 14, 14, 14);
    cardColumn_->setSpacing(12);
    cardColumn_->addStretch(1);
    list_->setWidget(content);
    list_->hide();
    column->addWidget(list_, 1);
    cards_ = std::make_unique<KeyedColumn<AskWrenlyCard>>(*cardColumn_, 0, [this](const LiveAssistItem& item) {
        auto* card = new AskWrenlyCard(item, clipboard_);
        card->showMoment(moment_);
        return card;
    });

    // The prompt bar: it only invites, it takes no input.
    auto* promptHolder = new QWidget;
    auto* promptMargins = new QVBoxLayout(promptHolder);
    promptMargins->setContentsMargins(14, 0, 14, 14);
    auto* prompt = new RoundedBox(12, white(0.06));
    auto* promptRow = new QHBoxLayout(prompt);
    promptRow->setContentsMargins(14, 10, 14, 10);
    promptRow->setSpacing(8);
    promptRow->addWidget(textLabel("Ask Wrenly", systemFont(12, QFont::Normal), white(0.4)), 0, Qt::AlignVCenter);
    promptRow->addStretch(1);
    promptRow->addWidget(symbol("arrow.right.circle.fill", 16, white(0.3)), 0, Qt::AlignVCenter);
    promptMargins->addWidget(prompt);
    column->addWidget(promptHolder, 0);

    moment_ = meetingMoment(meetingManager_.liveTimeline(), meetingManager_.recordingDuration());
    auto onMeeting = [this] { onWidgetThread(this, [this] { showMoment(); }); };
    subscriptions_ = meetingManager_.observeChanges(onMeeting);
    subscriptions_.push_back(
        meetingManager_.liveTranscript().subscribe([onMeeting](const std::string&) { onMeeting(); }));
    subscriptions_.push_back(service_.items().subscribe([this](const std::vector<LiveAssistItem>& items) {
        onWidgetThread(this, [this, items] { showItems(items); });
    }));
    auto onState = [this](bool) { onWidgetThread(this, [this] { showWaitingState(); }); };
    subscriptions_.push_back(service_.isActive().subscribe(onState));
    subscriptions_.push_back(service_.isLoading().subscribe(onState));
}

AskWrenlyTab::~AskWrenlyTab() {
    subscriptions_.clear();
}

void AskWrenlyTab::showItems(const std::vector<LiveAssistItem>& items) {
    std::vector<const LiveAssistItem*> shown;
    shown.reserve(items.size());
    for (const auto& item : items) shown.push_back(&item);
    cards_->show(shown, list_->isVisible());
    const bool empty = items.empty();
    emptyState_->setVisible(empty);
    list_->setVisible(!empty);
    if (scroll_.shouldScrollToTop(items.size())) scrollToNewest();
}

void AskWrenlyTab::showWaitingState() {
    const bool active = service_.isActive().get();
    const bool loading = service_.isLoading().get();
    if (wasActive_ != active) {
        emptySymbol_->setSymbol(active ? "waveform" : "sparkles", white(0.3));
        emptySymbol_->restart();
        wasActive_ = active;
    }
    spinnerRow_->setVisible(loading);
    listeningText_->setVisible(!loading);
}

void AskWrenlyTab::showMoment() {
    MeetingMoment moment = meetingMoment(meetingManager_.liveTimeline(), meetingManager_.recordingDuration());
    if (moment == moment_) return;
    moment_ = std::move(moment);
    for (AskWrenlyCard* card : cards_->cards()) card->showMoment(moment_);
}

void AskWrenlyTab::scrollToNewest() {
    // The new card's place and the list's range are known once the layouts
    // have run, after this turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        if (!cards_->cards().empty()) scrollTo(cards_->cards().front()->y());
    });
}

void AskWrenlyTab::scrollTo(int position) {
    QScrollBar* bar = list_->verticalScrollBar();
    const int target = std::clamp(position, bar->minimum(), bar->maximum());
    if (!scrollAnimation_) {
        scrollAnimation_ = new QVariantAnimation(this);
        scrollAnimation_->setDuration(scrollMs);
        scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) { list_->verticalScrollBar()->setValue(value.toInt()); });
    }
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

bool AskWrenlyTab::showsEmptyState() const {
    return !emptyState_->isHidden();
}

std::vector<AskWrenlyCard*> AskWrenlyTab::cards() const {
    return cards_->cards();
}

bool AskWrenlyTab::showsSpinner() const {
    return !spinnerRow_->isHidden();
}

QString AskWrenlyTab::emptyText() const {
    return spinnerRow_->isHidden() ? listeningText_->findChild<QLabel*>()->text()
                                   : QStringLiteral("Analyzing conversation...");
}

}  // namespace rilo
