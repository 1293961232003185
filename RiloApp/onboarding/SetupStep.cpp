// The setup step's cards, badge and language picker, all following the state.
#include "RiloApp/onboarding/SetupStep.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <algorithm>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingState.h"
#include "RiloApp/onboarding/OnboardingStyle.h"

namespace rilo {

using onboarding::white;

class ChoiceCard::Shape final : public onboarding::Card {
public:
    Shape() : Card(14, 4, 2) { setAttribute(Qt::WA_TransparentForMouseEvents); }
};

ChoiceCard::ChoiceCard(const QString& title, const QString& subtitle, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), shape_(new Shape) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setMaximumWidth(480 + 2 * shape_->shadowMargin());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shape_);
    const int margin = shape_->shadowMargin();
    auto* row = new QHBoxLayout(shape_);
    row->setContentsMargins(margin + 18, margin + 18, margin + 18, margin + 18);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(onboarding::text(title, 15, QFont::Bold, Qt::white));
    auto* explanation = new WrappedText(subtitle, systemFont(12), white(0.5), 0);
    explanation->setMaximumLines(2);
    texts->addWidget(explanation);
    row->addLayout(texts, 1);
    row->addSpacing(16);
    mark_ = new QLabel;
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    for (QWidget* child : shape_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    setSelected(false);
}

void ChoiceCard::setSelected(bool selected) {
    selected_ = selected;
    const qreal ratio = devicePixelRatioF();
    mark_->setPixmap(selected ? symbolImage("checkmark.circle.fill", 22, Qt::white, ratio)
                              : symbolImage("circle", 22, white(0.2), ratio));
    if (selected)
        shape_->setOutline(white(0.25), 1.5);
    else
        shape_->setOutline(white(0.08), 1.0);
}

void ChoiceCard::paintEvent(QPaintEvent*) {}  // the shape and its children draw the card

const QStringList& SetupStep::defaultLanguages() {
    static const QStringList languages = {"English",    "Spanish", "French",   "German",  "Italian",
                                          "Portuguese", "Danish",  "Japanese", "Chinese", "Korean"};
    return languages;
}

SetupStep::SetupStep(OnboardingState& state, QStringList languages, QWidget* parent) : QWidget(parent) {
    // The cards' shadows reach past their shapes: the column starts the
    // shadow's width further left and everything but the cards is indented
    // by it, so that the shapes line up with the headings.
    const int shadow = 4 + 2;
    const auto indented = [shadow](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(shadow, 0, 0, 0);
        row->addWidget(widget, 0, Qt::AlignLeft);
        row->addStretch();
        return row;
    };
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(80 - shadow, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    outer->addLayout(column);
    outer->addStretch();
    column->addStretch();
    column->addLayout(indented(onboarding::text("You control your data", 28, QFont::Bold, Qt::white)));
    column->addSpacing(24);
    auto* help = new ChoiceCard("Help Improve Wrenly", "Let Wrenly collect anonymized data to improve Wrenly.",
                                [&state] { state.dataSharing = DataSharingChoice::helpImprove; });
    auto* keep = new ChoiceCard("Don't Share", "Your data stays on your device. Nothing is shared with Wrenly.",
                                [&state] { state.dataSharing = DataSharingChoice::dontShare; });
    column->addWidget(help);
    column->addSpacing(std::max(0, 10 - 2 * shadow));
    column->addWidget(keep);
    column->addSpacing(32 - shadow);
    column->addLayout(indented(onboarding::text("What languages do you speak?", 22, QFont::Bold, Qt::white)));
    column->addSpacing(14);

    auto* languageRow = new QHBoxLayout;
    languageRow->setContentsMargins(shadow, 0, 0, 0);
    languageRow->setSpacing(12);
    auto* badge = new RoundedPanel(8, white(0.06), white(0.12), 1);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(14, 8, 14, 8);
    badgeRow->setSpacing(6);
    badgeRow->addWidget(onboarding::text("Primary:", 11, QFont::Normal, white(0.5)), 0, Qt::AlignVCenter);
    auto* badgeLanguage = onboarding::text(qText(state.selectedLanguage.get()), 14, QFont::Medium, Qt::white);
    badgeLanguage->setObjectName("primaryLanguage");
    badgeRow->addWidget(badgeLanguage, 0, Qt::AlignVCenter);
    languageRow->addWidget(badge, 0, Qt::AlignVCenter);
    auto* picker = new QComboBox;
    picker->setObjectName("languagePicker");
    picker->setAccessibleName("Language");
    // The desktop's own style may ignore the dark palette; this one follows it.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        fusion->setParent(picker);
        picker->setStyle(fusion);
    }
    picker->addItems(languages);
    picker->setFixedWidth(160);
    languageRow->addWidget(picker, 0, Qt::AlignVCenter);
    languageRow->addStretch();
    column->addLayout(languageRow);
    column->addSpacing(32);
    column->addLayout(indented(new GrayButton("Continue", [&state] { state.advance(); })));
    column->addStretch();

    connect(picker, &QComboBox::currentTextChanged, this,
            [&state](const QString& language) { state.selectedLanguage = language.toStdString(); });
    languageWatch_ = state.selectedLanguage.subscribe([badgeLanguage, picker](const std::string& language) {
        badgeLanguage->setText(qText(language));
        const QSignalBlocker quiet(picker);
        picker->setCurrentText(qText(language));
    });
    sharingWatch_ = state.dataSharing.subscribe([help, keep](DataSharingChoice choice) {
        help->setSelected(choice == DataSharingChoice::helpImprove);
        keep->setSelected(choice == DataSharingChoice::dontShare);
    });
}

}  // namespace rilo
