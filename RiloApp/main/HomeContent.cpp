// The home page's widgets and their wiring to the application state.
#include "RiloApp/main/HomeContent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/main/HistoryRow.h"
#include "RiloApp/main/HomeMeetingBanner.h"
#include "RiloApp/main/NoteRows.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"
#include "RiloApp/main/StatPill.h"
#include "platform/desktop/KeyCodes.h"

namespace rilo {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

// The dictation key as this keyboard calls it.
QString dictationKeyLabel() {
    return qText(platform::keyLabel(platform::keycode::function));
}

// A slot of the page: its content sits below `topPadding`, and the slot takes
// no room while empty.
QWidget* makeSlot(const char* name, int topPadding) {
    auto* slot = new QWidget;
    slot->setObjectName(name);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, topPadding, 0, 0);
    layout->setSpacing(0);
    slot->hide();
    return slot;
}

void replaceContent(QWidget* slot, QWidget* content) {
    auto* layout = static_cast<QVBoxLayout*>(slot->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();  // the slot may change while one of its own buttons reports
        }
        delete item;
    }
    if (content) layout->addWidget(content);
    slot->setVisible(content != nullptr);
}

QWidget* keyBadge(const QString& key) {
    auto* badge = new RoundedPanel(4, QColor::fromRgbF(1, 1, 1, 0.1f), Palette::border(), 0.5);
    badge->setObjectName("keyBadge");
    auto* layout = new QHBoxLayout(badge);
    layout->setContentsMargins(5, 2, 5, 2);
    layout->addWidget(plainLabel(key, monospacedFont(10, QFont::Medium), Palette::textPri()));
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QWidget* sectionDivider(const QString& title) {
    auto* divider = new QWidget;
    divider->setObjectName("sectionDivider");
    auto* row = new QHBoxLayout(divider);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(hairline(Palette::border(), 0.5), 1, Qt::AlignVCenter);
    QFont font = systemFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    row->addWidget(plainLabel(title.toUpper(), font, Palette::textTer()), 0, Qt::AlignVCenter);
    row->addWidget(hairline(Palette::border(), 0.5), 1, Qt::AlignVCenter);
    return divider;
}

QWidget* emptySection(const QString& icon, const QString& title, const QString& description) {
    auto* card = listCard("emptySection");
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->setContentsMargins(0, 30, 0, 30);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(icon, 28, Palette::border()), 0, Qt::AlignHCenter);
    layout->addWidget(plainLabel(title, systemFont(14, QFont::Medium), Palette::textSec()), 0, Qt::AlignHCenter);
    layout->addWidget(plainLabel(description, systemFont(12), Palette::textTer()), 0, Qt::AlignHCenter);
    return card;
}

}  // namespace

HomeContent::HomeContent(const MainWindowContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      notesLoader_([client = &context.apiClient] { return client->isLoggedIn(); },
                   [client = &context.apiClient](std::stop_token stop) { return client->fetchDashboard(stop); },
                   context.runner, context.scheduler),
      meetingActions_(context.appState) {
    setObjectName("homeContent");
    build();
    subscribe();
}

HomeContent::~HomeContent() {
    subscriptions_.clear();
}

void HomeContent::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("homeScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    styleScrollBar(scroll->verticalScrollBar());
    outer->addWidget(scroll);

    auto* stack = new QWidget;
    stack->setObjectName("homeStack");
    stack->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(32, 0, 32, 0);
    layout->setSpacing(0);

    layout->addSpacing(28);
    greeting_ = plainLabel(QString(), systemFont(22, QFont::DemiBold), Palette::textPri());
    greeting_->setObjectName("greeting");
    layout->addWidget(greeting_);

    layout->addSpacing(16);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(modeCard(true), 1);
    cards->addWidget(modeCard(false), 1);
    layout->addLayout(cards);

    layout->addSpacing(16);
    // The pills are made anew at every change of the statistics: in a holder
    // of their own they keep their place in the order screen readers follow.
    auto* pillHolder = new QWidget;
    pillHolder->setObjectName("statPills");
    pills_ = new QHBoxLayout(pillHolder);
    pills_->setContentsMargins(0, 0, 0, 0);
    pills_->setSpacing(20);
    layout->addWidget(pillHolder);

    permissionSlot_ = makeSlot("permissionSlot", 14);
    layout->addWidget(permissionSlot_);
    statusSlot_ = makeSlot("statusSlot", 14);
    layout->addWidget(statusSlot_);
    meetingSlot_ = makeSlot("meetingBanner", 14);
    layout->addWidget(meetingSlot_);

    layout->addSpacing(24);
    layout->addWidget(sectionDivider("Recent Notes"));
    notesSlot_ = makeSlot("recentNotes", 8);
    layout->addWidget(notesSlot_);

    layout->addSpacing(24);
    layout->addWidget(sectionDivider("Recent Dictations"));
    historySlot_ = makeSlot("recentDictations", 8);
    layout->addWidget(historySlot_);

    layout->addSpacing(32);
    layout->addStretch(1);
    scroll->setWidget(stack);
}

QWidget* HomeContent::modeCard(bool dictation) {
    const QColor askOrange = rgb(0.95, 0.5, 0.1);
    auto* card = new RoundedPanel(10, Palette::card(), dictation ? Palette::border() : withAlpha(askOrange, 0.4), 0.5);
    card->setObjectName(dictation ? "dictationModeCard" : "askModeCard");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* tile = new RoundedPanel(7, dictation ? Palette::textPri() : askOrange, Qt::transparent, 0);
    tile->setObjectName(dictation ? "dictationModeTile" : "askModeTile");
    tile->setFixedSize(28, 28);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    // White would vanish on the near-white tile; the orange one keeps it.
    tileLayout->addWidget(
        symbolLabel(dictation ? "waveform" : "text.cursor", 12, dictation ? Palette::bg() : Qt::white), 0,
        Qt::AlignCenter);
    header->addWidget(tile);
    header->addWidget(
        plainLabel(dictation ? "Dictation Mode" : "Ask Mode", systemFont(13, QFont::DemiBold), Palette::textPri()));
    header->addStretch(1);
    layout->addLayout(header);

    auto* keys = new QHBoxLayout;
    keys->setContentsMargins(0, 2, 0, 0);
    keys->setSpacing(4);
    const QFont keyText = systemFont(11);
    if (dictation) {
        keys->addWidget(keyBadge(dictationKeyLabel()));
        keys->addWidget(plainLabel("in any text field", keyText, Palette::textSec()));
    } else {
        keys->addWidget(plainLabel("Select text, then", keyText, Palette::textSec()));
        keys->addWidget(keyBadge("Ctrl Alt A"));  // Control and Option read as Ctrl and Alt here
    }
    keys->addStretch(1);
    layout->addLayout(keys);

    auto* description = plainLabel(dictation ? QString::fromUtf8("Hold to speak — auto-polished to clean text")
                                             : QString::fromUtf8("Speak a command — transforms the selected text"),
                                   systemFont(10), Palette::textTer());
    layout->addWidget(description);
    return card;
}

QWidget* HomeContent::permissionBanner(PermissionBanner which) {
    const bool microphone = which == PermissionBanner::microphone;
    const QColor tint = microphone ? rgb(0.85, 0.35, 0.2) : rgb(0.4, 0.3, 0.8);
    auto* banner = new RoundedPanel(8, withAlpha(tint, 0.06), withAlpha(tint, 0.25), 0.5);
    banner->setObjectName(microphone ? "microphoneBanner" : "accessibilityBanner");
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto* icon = symbolLabel(microphone ? "mic.slash.fill" : "hand.raised.fill", 13, tint);
    icon->setFixedWidth(18);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addWidget(plainLabel(microphone ? "Microphone access needed" : "Accessibility access needed for auto-paste",
                                systemFont(12, QFont::DemiBold), Palette::textPri()));
    auto* message = plainLabel(
        microphone ? QString::fromUtf8("Wrenly needs your mic to transcribe speech. Go to Settings → Privacy → "
                                       "Microphone.")
                   : QString::fromUtf8("Grant access in Settings → Accessibility so Wrenly can type text into "
                                       "other apps."),
        systemFont(11), Palette::textSec());
    message->setWordWrap(true);
    lines->addWidget(message);
    row->addLayout(lines, 1);

    auto* open = new QPushButton("Open Settings");
    open->setObjectName("openSettings");
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    open->setFont(systemFont(11, QFont::Medium));
    open->setStyleSheet(
        QString("QPushButton { border: none; background: transparent; padding: 0; color: %1; }").arg(tint.name()));
    const auto pane = microphone ? platform::PrivacyPane::microphone : platform::PrivacyPane::accessibility;
    QObject::connect(open, &QPushButton::clicked, this, [this, pane] {
        if (context_.openPrivacySettings) context_.openPrivacySettings(pane);
    });
    row->addWidget(open, 0, Qt::AlignTop);
    return banner;
}

QWidget* HomeContent::alertBanner(const std::string& message) {
    const QColor tint = standardColor(StandardColor::orange);
    auto* banner = new RoundedPanel(10, withAlpha(tint, 0.06), withAlpha(tint, 0.12), 1);
    banner->setObjectName("alertBanner");
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    row->addWidget(symbolLabel("exclamationmark.triangle", 13, tint), 0, Qt::AlignVCenter);
    auto* text = new WrappedText(qText(message), systemFont(12), Palette::textSec(), 0);
    text->setObjectName("alertMessage");
    text->setMaximumLines(2);
    row->addWidget(text, 1, Qt::AlignVCenter);
    return banner;
}

QWidget* HomeContent::loadingBanner(const std::string& progress) {
    auto* banner = new RoundedPanel(10, Palette::card(), Palette::border(), 1);
    banner->setObjectName("loadingBanner");
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    row->addWidget(new ActivityIndicator(18, Palette::textSec()), 0, Qt::AlignVCenter);
    row->addWidget(plainLabel(qText(progress), systemFont(12), Palette::textTer()), 1, Qt::AlignVCenter);
    return banner;
}

void HomeContent::subscribe() {
    auto& state = context_.appState;
    // Values may be published from any thread; the page changes on its own.
    auto follow = [this](auto& published, void (HomeContent::*show)()) {
        subscriptions_.push_back(published.subscribe(
            [this, show](const auto&) { onWidgetThread(this, [this, show] { (this->*show)(); }); }));
    };
    follow(state.settings, &HomeContent::showGreeting);
    follow(state.stats, &HomeContent::showStatistics);
    follow(state.hasMicrophone, &HomeContent::showPermissionBanner);
    follow(state.hasAccessibility, &HomeContent::showPermissionBanner);
    follow(state.errorMessage, &HomeContent::showStatusBanner);
    follow(state.isModelLoaded, &HomeContent::showStatusBanner);
    follow(state.modelLoadingProgress, &HomeContent::showStatusBanner);
    follow(state.dictationHistory, &HomeContent::showRecentDictations);
    follow(notesLoader_.recentNotes, &HomeContent::showRecentNotes);
    follow(state.phase, &HomeContent::showMeetingBanner);
    for (auto& subscription :
         state.meetingManager().observeChanges([this] { onWidgetThread(this, [this] { showMeetingBanner(); }); }))
        subscriptions_.push_back(std::move(subscription));
}

void HomeContent::showGreeting() {
    greeting_->setText(qText(greeting(context_.appState.settings.get().userName)));
}

void HomeContent::showStatistics() {
    while (QLayoutItem* item = pills_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::array<QColor, 3> colors{Palette::flame(), Palette::accent(), Palette::textSec()};
    const auto pills = statPills(context_.appState.stats.get());
    for (std::size_t i = 0; i < pills.size(); ++i)
        pills_->addWidget(new StatPill(pills[i].icon, colors[i], pills[i].value, pills[i].label));
    pills_->addStretch(1);
}

void HomeContent::showPermissionBanner() {
    const auto which =
        permissionBannerFor(context_.appState.hasMicrophone.get(), context_.appState.hasAccessibility.get());
    if (shownPermission_ == which) return;
    shownPermission_ = which;
    replaceContent(permissionSlot_, which == PermissionBanner::none ? nullptr : permissionBanner(which));
}

void HomeContent::showStatusBanner() {
    const auto error = context_.appState.errorMessage.get();
    const auto which = statusBannerFor(error, context_.appState.isModelLoaded.get());
    std::string text;
    if (which == StatusBanner::alert) text = *error;
    if (which == StatusBanner::loading) text = context_.appState.modelLoadingProgress.get();
    const std::pair<StatusBanner, std::string> shown{which, text};
    if (shownStatus_ == shown) return;
    shownStatus_ = shown;
    QWidget* banner = nullptr;
    if (which == StatusBanner::alert) banner = alertBanner(text);
    if (which == StatusBanner::loading) banner = loadingBanner(text);
    replaceContent(statusSlot_, banner);
}

void HomeContent::showRecentNotes() {
    const auto rows = recentNoteRows(notesLoader_.recentNotes.get());
    if (rows.empty()) {
        replaceContent(notesSlot_, emptySection("doc.text", "No Notes", "Your first notes appear here"));
        return;
    }
    auto* card = listCard("notesList");
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) layout->addWidget(rowDivider(14, 14));
        layout->addWidget(noteRow(rows[i]));
    }
    replaceContent(notesSlot_, card);
}

void HomeContent::showRecentDictations() {
    const auto entries = recentDictationRows(context_.appState.dictationHistory.get());
    if (entries.empty()) {
        rows_.clear();
        historyList_ = nullptr;
        replaceContent(historySlot_, emptySection("waveform", "No dictations yet",
                                                  "Hold " + dictationKeyLabel() + " to start dictating"));
        return;
    }
    if (!historyList_) {
        historyList_ = listCard("historyList");
        replaceContent(historySlot_, historyList_);
    }
    auto* layout = static_cast<QVBoxLayout*>(historyList_->layout());
    // Rows of entries still shown are kept with their state; the rest go.
    std::map<std::string, HistoryRow*> kept;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (auto* row = dynamic_cast<HistoryRow*>(item->widget())) {
            const auto id = row->entry().id.uuidString();
            const bool stillShown = std::any_of(entries.begin(), entries.end(), [&](const DictationEntry& entry) {
                return entry.id.uuidString() == id && entry.polishedText == row->entry().polishedText &&
                       entry.timestamp == row->entry().timestamp;
            });
            if (stillShown) {
                kept[id] = row;
            } else {
                delete row;
            }
        } else {
            delete item->widget();
        }
        delete item;
    }
    rows_.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) layout->addWidget(rowDivider(90, 0));
        const auto id = entries[i].id.uuidString();
        HistoryRow* row =
            kept.count(id) ? kept[id] : new HistoryRow(entries[i], context_.clipboard, context_.scheduler);
        layout->addWidget(row);
        // Screen readers follow the order of the children, not of the layout:
        // a kept row is moved behind the rows that now come before it.
        row->raise();
        rows_[id] = row;
    }
}

HomeMeetingContent HomeContent::meetingContent() const {
    return rilo::homeMeetingContent(context_.appState.phase.get(), context_.appState.meetingManager(),
                                    context_.scheduler.clock());
}

QWidget* HomeContent::meetingBanner() {
    return makeHomeMeetingBanner(meetingContent(), meetingActions_);
}

void HomeContent::showMeetingBanner() {
    auto content = meetingContent();
    if (shownMeeting_ == content) return;  // the levels and the clock publish far more often than they change
    shownMeeting_ = content;
    auto* layout = meetingSlot_->layout();
    QWidget* shown = layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
    if (updateHomeMeetingBanner(shown, content)) return;
    replaceContent(meetingSlot_, makeHomeMeetingBanner(content, meetingActions_));
}

void HomeContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    notesLoader_.loadData();
}

}  // namespace rilo
