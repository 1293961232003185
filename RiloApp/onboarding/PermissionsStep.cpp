// The permission cards, bound to the state's flags and requests.
#include "RiloApp/onboarding/PermissionsStep.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingState.h"

namespace rilo {

using onboarding::white;

PermCard::PermCard(Texts missing, Texts granted, std::function<void()> onAllow, QWidget* parent)
    : Card(14, 4, 2, parent), missing_(std::move(missing)), grantedTexts_(std::move(granted)) {
    setMaximumWidth(500 + 2 * shadowMargin());
    const int margin = shadowMargin();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin + 20, margin + 20, margin + 20, margin + 20);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = onboarding::text(missing_.title, 15, QFont::Bold, Qt::white);
    title_->setObjectName("permissionTitle");
    texts->addWidget(title_);
    for (WrappedText*& subtitle : subtitles_) {
        subtitle = new WrappedText(&subtitle == &subtitles_[0] ? missing_.subtitle : grantedTexts_.subtitle,
                                   systemFont(12), white(0.5), 0);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    mark_ = new QLabel;
    mark_->setPixmap(symbolImage("checkmark.circle.fill", 24, Qt::white, devicePixelRatioF()));
    row->addWidget(mark_, 0, Qt::AlignTop);
    // "Allow" stands beside the texts, where the check mark comes later: with
    // it below them, four cards would not fit the window in the desktop's
    // wider system font.
    allow_ = new GrayButton("Allow", std::move(onAllow));
    allow_->setAccessibleDescription(missing_.title);
    row->addWidget(allow_, 0, Qt::AlignVCenter);
    setOutline(white(0.08), 1);
    mark_->hide();
}

void PermCard::setGranted(bool granted) {
    if (granted == granted_ && shownOnce_) return;
    const bool reveal = shownOnce_ && granted && !granted_;
    shownOnce_ = true;
    granted_ = granted;
    const Texts& texts = granted ? grantedTexts_ : missing_;
    title_->setText(texts.title);
    subtitles_[0]->setVisible(!granted);
    subtitles_[1]->setVisible(granted);
    setAccessibleName(texts.title);
    mark_->setVisible(granted);
    allow_->setVisible(!granted);
    if (!reveal) {
        setOutline(white(granted ? 0.2 : 0.08), 1);
        return;
    }
    // The card's texts and mark fade in while its outline brightens.
    onboarding::fadeIn(title_, 250);
    onboarding::fadeIn(subtitles_[1], 250);
    onboarding::fadeIn(mark_, 250);
    auto* outline = new QVariantAnimation(this);
    outline->setDuration(250);
    outline->setEasingCurve(QEasingCurve::InOutQuad);
    outline->setStartValue(0.08);
    outline->setEndValue(0.2);
    connect(outline, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& opacity) { setOutline(white(opacity.toReal()), 1); });
    outline->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

struct PermissionRow {
    platform::Published<bool> OnboardingState::*flag;
    void (OnboardingState::*request)();
    PermCard::Texts missing;
    PermCard::Texts granted;
};

// "System Settings" of the original texts is the desktop's Settings here.
const std::vector<PermissionRow>& permissionRows() {
    static const std::vector<PermissionRow> rows = {
        {&OnboardingState::micPermission,
         &OnboardingState::requestMicrophone,
         {"Microphone", "Required to capture your voice for dictation and meeting recording."},
         {"Microphone — granted", "Wrenly can hear your voice."}},
        {&OnboardingState::speechPermission,
         &OnboardingState::requestSpeechRecognition,
         {"Speech Recognition", "Required to convert your voice to text."},
         {"Speech Recognition — granted", "Wrenly can transcribe your speech."}},
        {&OnboardingState::accessibilityPermission,
         &OnboardingState::requestAccessibility,
         {"Accessibility", "Required for hotkeys and inserting text. Toggle Wrenly ON in Settings."},
         {"Accessibility — granted", "Wrenly can type and edit text for you."}},
        {&OnboardingState::screenRecordingPermission,
         &OnboardingState::requestScreenRecording,
         {"Screen & Audio Recording", "Required to record what others say during calls. Toggle Wrenly ON in Settings."},
         {"Screen & Audio Recording — granted", "Wrenly can capture call audio."}},
    };
    return rows;
}

}  // namespace

PermissionsStep::PermissionsStep(OnboardingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(80, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    outer->addLayout(column);
    outer->addStretch();
    column->addStretch();
    column->addWidget(onboarding::text("Enable core features", 28, QFont::Bold, Qt::white));
    column->addSpacing(28 - 6);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(std::max(0, 14 - 2 * 6));
    column->addLayout(cards);
    for (const PermissionRow& row : permissionRows()) {
        auto* card = new PermCard(row.missing, row.granted, [&state, request = row.request] { (state.*request)(); });
        cards->addWidget(card);
        watches_.push_back((state.*row.flag).subscribe([card](bool granted) { card->setGranted(granted); }));
    }
    column->addSpacing(24 - 6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addWidget(new GrayButton("Continue", [this] { leave(); }), 0, Qt::AlignVCenter);
    skip_ = new onboarding::PlainTextButton("Skip for now", 13, white(0.4));
    connect(static_cast<QAbstractButton*>(skip_), &QAbstractButton::clicked, this, [this] { leave(); });
    buttons->addWidget(skip_, 0, Qt::AlignVCenter);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();

    auto showSkip = [this](bool) { skip_->setVisible(!state_.allPermissionsGranted()); };
    for (const PermissionRow& row : permissionRows()) watches_.push_back((state.*row.flag).subscribe(showSkip));
}

void PermissionsStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_.startPollingPermissions();
}

void PermissionsStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    state_.stopPollingPermissions();
}

void PermissionsStep::leave() {
    state_.stopPollingPermissions();
    state_.advance();
}

}  // namespace rilo
