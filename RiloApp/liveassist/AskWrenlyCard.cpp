// Layout and actions of the assistant tab's card.
#include "RiloApp/liveassist/AskWrenlyCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "RiloApp/StandardColor.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace liveassist_style;
using overlay_style::systemFont;
using overlay_style::white;
using overlay_style::withOpacity;

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

AskWrenlyCard::AskWrenlyCard(LiveAssistItem item, platform::Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), clipboard_(clipboard) {
    const QColor accent = askCardAccent(cardAccent(item_.type));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Who spoke last, and when.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    dot_ = new RoundedBox(3, standardColor(StandardColor::orange));
    dot_->setFixedSize(6, 6);
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    speaker_ = textLabel(otherPartyLabel, systemFont(11, QFont::DemiBold), white(0.7));
    header->addWidget(speaker_, 0, Qt::AlignVCenter);
    timestamp_ = textLabel(QString(), systemFont(10, QFont::Normal), white(0.35));
    header->addWidget(timestamp_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    // The other party's latest words.
    quoteBox_ = new RoundedBox(8, withOpacity(standardColor(StandardColor::blue), 0.2));
    auto* quoteLayout = new QVBoxLayout(quoteBox_);
    quoteLayout->setContentsMargins(10, 6, 10, 6);
    quote_ = new ClampedText(QString(), systemFont(12, QFont::Medium), white(0.9), quoteLines);
    quoteLayout->addWidget(quote_);
    quoteBox_->hide();
    column->addWidget(quoteBox_);

    // The knowledge-base search behind the answer.
    if (const auto search = searchRowText(item_)) {
        searchRow_ = new QWidget;
        auto* row = new QHBoxLayout(searchRow_);
        row->setContentsMargins(12, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(symbol("magnifyingglass", 9, white(0.4)), 0, Qt::AlignVCenter);
        searchText_ = new ClampedText(qText(*search), systemFont(10, QFont::Normal), white(0.4), 1);
        row->addWidget(searchText_, 1, Qt::AlignVCenter);
        column->addWidget(searchRow_);
    }

    // The answer.
    auto* box = new RoundedBox(10, withOpacity(accent, 0.08), withOpacity(accent, 0.15), 0.5);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 10, 10, 10);
    boxColumn->setSpacing(4);
    auto* kind = new QHBoxLayout;
    kind->setSpacing(4);
    kind->addWidget(symbol("checkmark.seal.fill", 10, accent), 0, Qt::AlignVCenter);
    kind->addWidget(textLabel(qText(item_.typeLabel()), systemFont(10, QFont::DemiBold), accent), 0, Qt::AlignVCenter);
    kind->addStretch(1);
    boxColumn->addLayout(kind);
    answer_ = new ClampedText(qText(item_.content), systemFont(12, QFont::Normal), white(0.85), answerLines);
    boxColumn->addWidget(answer_);
    if (isLongerThan(item_.content, askCardFoldLength)) {
        more_ = new PlainButton("More", QString(), systemFont(10, QFont::Normal), accent,
                                [this] { setExpanded(!isExpanded_); });
        boxColumn->addWidget(more_, 0, Qt::AlignLeft);
    }
    column->addWidget(box);

    // Where the answer came from, and Copy.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(4);
    footer->addWidget(symbol(qText(item_.sourceIcon()), 8, white(0.3)), 0, Qt::AlignVCenter);
    footer->addWidget(textLabel(qText(item_.sourceLabel()), systemFont(9, QFont::Normal), white(0.3)), 0,
                      Qt::AlignVCenter);
    footer->addStretch(1);
    copy_ = new PlainButton("Copy", "doc.on.doc", systemFont(9, QFont::Normal), white(0.35), [this] { copy(); });
    footer->addWidget(copy_, 0, Qt::AlignVCenter);
    column->addLayout(footer);
}

void AskWrenlyCard::showMoment(const MeetingMoment& moment) {
    if (moment_ == moment) return;
    const bool them = moment.otherPartySpokeLast;
    dot_->setFill(standardColor(them ? StandardColor::orange : StandardColor::blue));
    speaker_->setText(them ? otherPartyLabel : "You");
    timestamp_->setText(qText(moment.elapsed));
    if (moment.otherPartyWords) {
        if (!moment_ || moment_->otherPartyWords != moment.otherPartyWords)
            quote_->setText(qText(*moment.otherPartyWords));
        quoteBox_->show();
    } else {
        quoteBox_->hide();
    }
    moment_ = moment;
}

void AskWrenlyCard::setExpanded(bool expanded) {
    if (!more_ || expanded == isExpanded_) return;
    isExpanded_ = expanded;
    answer_->setMaximumLines(expanded ? 0 : answerLines);
    quote_->setMaximumLines(expanded ? 0 : quoteLines);
    more_->setTitle(expanded ? "Less" : "More");
}

void AskWrenlyCard::copy() {
    clipboard_.clear();
    clipboard_.setText(item_.content);
}

QString AskWrenlyCard::speakerLabel() const {
    return speaker_->text();
}

QColor AskWrenlyCard::speakerDotColor() const {
    return dot_->fill();
}

QString AskWrenlyCard::timestamp() const {
    return timestamp_->text();
}

const ClampedText* AskWrenlyCard::quote() const {
    return quoteBox_->isHidden() ? nullptr : quote_;
}

QString AskWrenlyCard::searchRow() const {
    return searchText_ ? searchText_->text() : QString();
}

}  // namespace rilo
