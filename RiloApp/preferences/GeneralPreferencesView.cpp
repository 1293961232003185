// The General tab's form, its saves and its live view of the settings.
#include "RiloApp/preferences/GeneralPreferencesView.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "RiloApp/main/PageStyle.h"
#include "RiloApp/preferences/PreferencesRecords.h"
#include "RiloApp/preferences/ShortcutRow.h"
#include "platform/desktop/KeyCodes.h"

namespace rilo {

namespace {

QString key(std::uint16_t code) {
    return qText(platform::keyLabel(code));
}

constexpr std::uint16_t controlKey = 59;
constexpr std::uint16_t optionKey = 58;

QWidget* switchRow(const QString& label, ToggleSwitch* toggle) {
    toggle->setAccessibleName(label);
    return labelRow(label, toggle);
}

}  // namespace

std::vector<GeneralPreferencesView::Shortcut> GeneralPreferencesView::keyboardShortcuts() {
    const QString dictationKey = key(platform::keycode::function);
    const QString askModifiers = key(controlKey) + " " + key(optionKey) + " ";
    return {
        {dictationKey + " (hold)", "Push-to-talk dictation", "Hold to record, release to stop"},
        {dictationKey + " + " + key(platform::keycode::space), "Toggle dictation", "Tap to start, tap again to stop"},
        {askModifiers + key(platform::keycode::a), "Ask Mode", "Select text first, then speak command"},
        {askModifiers + key(platform::keycode::s), "Screenshot AI", "Capture screen for AI analysis"},
    };
}

GeneralPreferencesView::GeneralPreferencesView(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    notice_ = new StoreNotice;
    layout->addWidget(notice_);

    auto* dictation = new FormSection("Dictation");
    clipboardFallback_ = new ToggleSwitch;
    clipboardFallback_->setObjectName("clipboardFallback");
    autoLearnWords_ = new ToggleSwitch;
    autoLearnWords_->setObjectName("autoLearnWords");
    dictation->addRow(switchRow("Clipboard fallback mode", clipboardFallback_));
    dictation->addRow(switchRow("Auto-learn unrecognized words", autoLearnWords_));

    auto* shortcuts = new FormSection("Keyboard Shortcuts");
    for (const auto& shortcut : keyboardShortcuts())
        shortcuts->addRow(new ShortcutRow(shortcut.keys, shortcut.action, shortcut.detail));

    auto* account = new FormSection("Account");
    userName_ = new QLineEdit;
    userName_->setObjectName("userName");
    userName_->setPlaceholderText("Your name (for shortcuts)");
    userName_->setAccessibleName("Your name (for shortcuts)");
    userName_->setMinimumWidth(200);
    account->addRow(labelRow("Your name (for shortcuts)", userName_));

    layout->addWidget(groupedForm({dictation, shortcuts, account}), 1);

    connect(clipboardFallback_, &QAbstractButton::toggled, this, [this] { switchChanged(); });
    connect(autoLearnWords_, &QAbstractButton::toggled, this, [this] { switchChanged(); });
    connect(userName_, &QLineEdit::textEdited, this, [this](const QString& text) { nameEdited(text); });
    connect(userName_, &QLineEdit::editingFinished, this, [this] { saveTypedName(); });

    // Settings change on other threads too (an engine falling back); the
    // widgets change only on their own.
    settingsWatch_ = appState_.settings.subscribe(
        [this](const AppSettings& settings) { onWidgetThread(this, [this, settings] { showSettings(settings); }); });
}

GeneralPreferencesView::~GeneralPreferencesView() {
    settingsWatch_.cancel();
    userName_->disconnect(this);
    // A window torn down without being hidden first still keeps the name.
    saveTypedName();
}

void GeneralPreferencesView::hideEvent(QHideEvent* event) {
    saveTypedName();
    QWidget::hideEvent(event);
}

void GeneralPreferencesView::showSettings(const AppSettings& settings) {
    const QSignalBlocker fallbackQuiet(clipboardFallback_);
    const QSignalBlocker learnQuiet(autoLearnWords_);
    clipboardFallback_->setChecked(settings.clipboardFallback);
    autoLearnWords_->setChecked(settings.autoLearnWords);
    // The field's own edits come back here; rewriting equal text would move
    // the cursor while the user types.
    const QString name = qText(fieldFromUserName(settings.userName));
    if (userName_->text() != name) userName_->setText(name);
}

void GeneralPreferencesView::switchChanged() {
    AppSettings changed = appState_.settings.get();
    changed.clipboardFallback = clipboardFallback_->isChecked();
    changed.autoLearnWords = autoLearnWords_->isChecked();
    appState_.settings = changed;
    save();
}

void GeneralPreferencesView::nameEdited(const QString& text) {
    AppSettings changed = appState_.settings.get();
    changed.userName = userNameFromField(text.toStdString());
    appState_.settings = changed;
    nameUnsaved_ = true;
}

void GeneralPreferencesView::saveTypedName() {
    if (nameUnsaved_) save();
}

void GeneralPreferencesView::save() {
    const auto failure = appState_.saveSettings();
    // The record saved holds the name as typed so far; after a refusal it is
    // tried again with the next save.
    if (!failure) nameUnsaved_ = false;
    notice_->report(failure);
}

}  // namespace rilo
