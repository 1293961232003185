// The ask-mode demonstration: the same left column as the dictation practice,
// and a note that turns into a list once a command has been heard.
#include "RiloApp/onboarding/AskModeStep.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/DictationModeStep.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingState.h"
#include "RiloApp/onboarding/OnboardingStyle.h"

namespace rilo {

using onboarding::white;

namespace {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

QWidget* tab(const QString& symbol, const QString& name, bool active) {
    auto* tab = new RoundedPanel(6, active ? onboarding::cardColor() : QColor(Qt::transparent), Qt::transparent, 0);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(5);
    const QColor color = active ? QColor(Qt::white) : white(0.4);
    row->addWidget(symbolLabel(symbol, 11, color));
    row->addWidget(onboarding::text(name, 13, active ? QFont::Medium : QFont::Normal, color));
    return tab;
}

QColor red(qreal opacity) {
    QColor color = standardColor(StandardColor::red);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

const QString& AskModeMockup::originalText() {
    static const QString note =
        "Need to renew the passport before the trip. Book a seat on the morning train. Find a hotel near the old "
        "town. Check the weather for the week. Buy a travel adapter for the chargers. Order local currency. List "
        "the museums to visit. Share the plan with the family.";
    return note;
}

const QStringList& AskModeMockup::bulletItems() {
    static const QStringList items = {
        "Renew the passport before the trip", "Book a seat on the morning train",      "Find a hotel near the old town",
        "Check the weather for the week",     "Buy a travel adapter for the chargers", "Order local currency",
        "List the museums to visit",          "Share the plan with the family"};
    return items;
}

AskModeMockup::AskModeMockup(OnboardingDictationManager& dictation, platform::Scheduler& scheduler,
                             std::function<void()> onTransformed, QWidget* parent)
    : QWidget(parent), dictation_(dictation), scheduler_(scheduler), onTransformed_(std::move(onTransformed)) {
    auto* card = new onboarding::Card(12, 12, 4);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    const int margin = card->shadowMargin();
    // The note scrolls inside the card, which keeps its full height.
    card->setFixedHeight(400 + 2 * margin);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);

    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(12, 10, 12, 0);
    tabs->setSpacing(0);
    tabs->addWidget(tab("envelope.fill", "Email", false));
    tabs->addWidget(tab("doc.text.fill", "Notion", true));
    tabs->addStretch();
    column->addLayout(tabs);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(20, 20, 20, 20);
    pageColumn->setSpacing(12);
    pageColumn->addWidget(onboarding::text("Trip Planning", 16, QFont::Bold, Qt::white));
    body_ = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->addWidget(body_);
    pageColumn->addStretch();
    scroll->setWidget(page);
    column->addWidget(scroll, 1);

    // Only changes count: a flag already up when the step appears starts nothing.
    lastDictatedOnce_ = dictation_.hasDictatedOnce.get();
    watches_.push_back(dictation_.hasDictatedOnce.subscribe([this](bool dictated) {
        const bool rose = dictated && !lastDictatedOnce_;
        lastDictatedOnce_ = dictated;
        if (rose && !showTransformed_) triggerTransformation();
    }));
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(dictation_.status.subscribe(changed));
    watches_.push_back(dictation_.transcribedText.subscribe(changed));
}

void AskModeMockup::triggerTransformation() {
    if (isProcessing_) return;
    isProcessing_ = true;
    refresh();
    // Held by the mock-up: a step closed within the pause leaves nothing to run.
    processing_ = scheduler_.after(processingDelay, [this] {
        isProcessing_ = false;
        showTransformed_ = true;
        refresh();
        if (onTransformed_) onTransformed_();
    });
}

void AskModeMockup::refresh() {
    const bool recording = dictation_.status.get().kind() == DictationStatus::Kind::recording;
    const std::string transcript = dictation_.transcribedText.get();
    const QString shown =
        QString("%1|%2|%3|%4").arg(recording).arg(isProcessing_).arg(showTransformed_).arg(qText(transcript));
    if (body_->property("shown").toString() == shown) return;
    body_->setProperty("shown", shown);
    auto* column = static_cast<QVBoxLayout*>(body_->layout());
    clearLayout(column);
    column->setSpacing(0);
    if (recording) {
        auto* selection = new RoundedPanel(6, white(0.06), white(0.15), 1.5);
        auto* inside = new QVBoxLayout(selection);
        inside->setContentsMargins(10, 10, 10, 10);
        inside->addWidget(new WrappedText(originalText(), systemFont(13), white(0.5), 5));
        column->addWidget(selection);
        column->addSpacing(4);
        auto* listening = new QHBoxLayout;
        listening->setSpacing(6);
        listening->addWidget(new RecordingIndicator(dictation_.audioLevel.get()));
        listening->addWidget(onboarding::text("Listening for your command...", 12, QFont::Normal, red(0.7)));
        listening->addStretch();
        column->addLayout(listening);
    } else if (isProcessing_) {
        column->addSpacing(8);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new ActivityIndicator(14));
        row->addWidget(onboarding::text("Transforming text...", 13, QFont::Normal, white(0.5)));
        row->addStretch();
        column->addLayout(row);
    } else if (showTransformed_) {
        auto* list = new QWidget;
        auto* items = new QVBoxLayout(list);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(8);
        for (const QString& item : bulletItems()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(onboarding::text("•", 14, QFont::Bold, Qt::white), 0, Qt::AlignTop);
            auto* words = new WrappedText(item, systemFont(13), Qt::white, 0);
            words->setObjectName("bulletItem");
            row->addWidget(words, 1);
            items->addLayout(row);
        }
        column->addWidget(list);
        if (!transcript.empty()) {
            column->addSpacing(8);
            auto* caption = new QHBoxLayout;
            caption->setSpacing(6);
            caption->addWidget(symbolLabel("wand.and.stars", 11, QColor::fromRgbF(0.6f, 0.6f, 0.6f)));
            QFont italic = systemFont(11);
            italic.setItalic(true);
            auto* quote = plainLabel("Transformed by: \"" + qText(transcript) + "\"", italic,
                                     QColor::fromRgbF(0.55f, 0.55f, 0.55f));
            quote->setObjectName("transformedBy");
            quote->setWordWrap(true);
            caption->addWidget(quote, 1);
            column->addLayout(caption);
        }
        onboarding::fadeIn(list, 400);
    } else {
        column->addWidget(new WrappedText(originalText(), systemFont(13), white(0.5), 5));
    }
}

AskModeStep::AskModeStep(OnboardingState& state, OnboardingDictationManager& dictation, platform::Scheduler& scheduler,
                         QWidget* parent)
    : QWidget(parent), state_(state), dictation_(dictation) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(80, 0, 50, 0);
    row->setSpacing(0);
    const auto column = onboarding::practiceColumn(
        "Ask Mode", "Say a command to transform the text on the right.",
        {{{"Press", QString("⌃⌥A"), "or click the button below."},
          {"Say", std::nullopt, "\"Turn this into a bullet point list\""},
          {"Press", QString("⌃⌥A"), "again or wait — text transforms."}}},
        dictation_, [this] {
            dictation_.stopListeningForHotkey();
            state_.advance();
        });
    status_ = column.status;
    leave_ = column.leave;
    row->addWidget(column.widget);
    row->addStretch();
    auto* mockup = new AskModeMockup(dictation_, scheduler, [this] {
        hasTransformed_ = true;
        refresh();
    });
    mockup->setFixedWidth(380);
    row->addWidget(mockup, 0, Qt::AlignVCenter);

    watches_.push_back(dictation_.status.subscribe([this](const auto&) { refresh(); }));
}

void AskModeStep::refresh() {
    using Kind = DictationStatus::Kind;
    using Glyph = onboarding::StatusLine::Glyph;
    const DictationStatus status = dictation_.status.get();
    if (status.kind() == Kind::transcribing) {
        status_->set(Glyph::spinner, "Processing command...", 13, 0.6, 8);
    } else if (hasTransformed_) {
        status_->set(Glyph::checkmark, "The text was transformed by your voice!", 13, 0.6, 6);
    } else if (status.kind() == Kind::error) {
        status_->set(Glyph::warning, qText(status.text()), 12, 0.6, 6, 2);
    } else if (!dictation_.isModelReady() || status.kind() == Kind::recording) {
        status_->clear();
    } else {
        status_->set(Glyph::greenDot, "Ready to record a command.", 13, 0.6, 6);
    }
    leave_->setContinueShown(hasTransformed_);
}

void AskModeStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownBefore_) {
        shownBefore_ = true;
        dictation_.reset();
    }
    dictation_.startListeningForHotkey();
}

void AskModeStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    dictation_.stopListeningForHotkey();
}

}  // namespace rilo
