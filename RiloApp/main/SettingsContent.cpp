// The settings page's widgets: tab strip, rows, cards and key caps.
#include "RiloApp/main/SettingsContent.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"
#include "platform/desktop/KeyCodes.h"

namespace rilo {

namespace {

// A small painted on/off switch in the window's palette; clicking flips it
// and reports through toggled().
class SettingsSwitch final : public QAbstractButton {
public:
    SettingsSwitch() {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = track.height() / 2;
        painter.setPen(QPen(Palette::border(), 0.5));
        painter.setBrush(isChecked() ? Palette::accent() : Palette::bg());
        painter.drawRoundedRect(track, radius, radius);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? QColor(Qt::white) : Palette::textSec());
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

QWidget* rowCard(QLayout* layout, int padding, const char* name) {
    auto* card = new RoundedPanel(10, Palette::card(), Palette::border(), 0.5);
    card->setObjectName(name);
    layout->setContentsMargins(padding, padding, padding, padding);
    card->setLayout(layout);
    return card;
}

QWidget* textBlock(const std::string& title, const std::string& description) {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Long texts wrap rather than widen the page past the window.
    for (QLabel* label : {plainLabel(qText(title), systemFont(13, QFont::Medium), Palette::textPri()),
                          plainLabel(qText(description), systemFont(11), Palette::textTer())}) {
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return block;
}

QWidget* disc(const QColor& color) {
    auto* dot = new RoundedPanel(3, color, Qt::transparent, 0);
    dot->setObjectName("statusDisc");
    dot->setFixedSize(6, 6);
    return dot;
}

QWidget* statusIndicator(const QColor& color, const QString& text) {
    auto* indicator = new QWidget;
    indicator->setObjectName("statusIndicator");
    auto* layout = new QHBoxLayout(indicator);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(disc(color), 0, Qt::AlignVCenter);
    layout->addWidget(plainLabel(text, systemFont(12), Palette::textSec()), 0, Qt::AlignVCenter);
    return indicator;
}

QPushButton* plainButton(const QString& text, const char* name, const QColor& color) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(12));
    button->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; }").arg(color.name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QWidget* settingsCard(const QString& title, const std::vector<QWidget*>& content) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(12);
    layout->addWidget(plainLabel(title, systemFont(13, QFont::DemiBold), Palette::textPri()));
    auto* inner = new QVBoxLayout;
    inner->setSpacing(10);
    for (QWidget* each : content) inner->addWidget(each);
    layout->addLayout(inner);
    auto* card = rowCard(layout, 16, "settingsCard");
    card->setProperty("title", title);
    return card;
}

QWidget* settingsRow(const QString& title, QWidget* trailing) {
    auto* row = new QWidget;
    row->setObjectName("settingsRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, systemFont(13), Palette::textPri()));
    layout->addStretch(1);
    layout->addWidget(trailing);
    return row;
}

QWidget* kbd(const std::string& key) {
    auto* cap = new RoundedPanel(6, Palette::bg(), Palette::border(), 0.5);
    cap->setObjectName("kbd");
    auto* layout = new QHBoxLayout(cap);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(plainLabel(qText(key), monospacedFont(11, QFont::Medium), Palette::textSec()));
    cap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cap;
}

QWidget* column(int spacing, const std::vector<QWidget*>& rows) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* row : rows) layout->addWidget(row);
    return holder;
}

QWidget* divider() {
    return hairline(Palette::border(), 0.5);
}

}  // namespace

SettingsContent::SettingsContent(const MainWindowContext& context, Services services, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("settingsContent");
    SettingsModel::Services modelServices;
    modelServices.isLoggedIn = [client = &context_.apiClient] { return client->isLoggedIn(); };
    modelServices.fetchProfile = [client = &context_.apiClient](std::stop_token stop) {
        return client->getProfile(stop);
    };
    modelServices.logout = [client = &context_.apiClient] { client->logout(); };
    modelServices.accessibilityTrusted = std::move(services.accessibilityTrusted);
    modelServices.quit = std::move(services.quit);
    model_ = std::make_unique<SettingsModel>(context_.appState, std::move(modelServices), context_.runner,
                                             context_.scheduler);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBar(scroll->verticalScrollBar());
    outer->addWidget(scroll);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addStretch(1);
    header->addWidget(symbolLabel("gearshape", 16, Palette::textSec()));
    QFont titleFont = systemFont(20, QFont::DemiBold);
    header->addWidget(plainLabel("Settings", titleFont, Palette::textPri()));
    header->addStretch(1);
    layout->addLayout(header);

    auto* strip = new RoundedPanel(8, Palette::bg(), Palette::border(), 0.5);
    strip->setObjectName("settingsTabStrip");
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(3, 3, 3, 3);
    stripLayout->setSpacing(2);
    for (int index = 0; index < static_cast<int>(settingsTabs.size()); ++index) {
        auto* button = new QPushButton(settingsTabs[index]);
        button->setObjectName(QString("settingsTab-") + settingsTabs[index]);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, index] { selectTab(index); });
        stripLayout->addWidget(button);
        tabButtons_.push_back(button);
    }
    strip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(strip, 0, Qt::AlignLeft);

    notice_ = plainLabel(QString(), systemFont(11), standardColor(StandardColor::red));
    notice_->setObjectName("storeNotice");
    notice_->setWordWrap(true);
    notice_->hide();
    layout->addWidget(notice_);

    body_ = new QWidget;
    body_->setObjectName("settingsBody");
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
    layout->addStretch(1);
    scroll->setWidget(page);

    styleTabButtons();
    refresh();
    subscribe();
}

SettingsContent::~SettingsContent() {
    subscriptions_.clear();
}

void SettingsContent::subscribe() {
    auto watch = [this](auto& published) {
        subscriptions_.push_back(
            published.subscribe([this](const auto&) { onWidgetThread(this, [this] { scheduleRefresh(); }); }));
    };
    AppState& state = context_.appState;
    watch(state.settings);
    watch(state.parakeetReady);
    watch(state.isModelLoaded);
    watch(state.hasAccessibility);
    watch(state.errorMessage);
    watch(state.phase);
    watch(model_->userProfile);
    watch(model_->saveFailure);
}

// Redrawn once after a burst of publications, and never inside the click of
// a control that the redraw replaces.
void SettingsContent::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void SettingsContent::refresh() {
    refreshQueued_ = false;
    if (const auto failure = model_->saveFailure.get()) {
        notice_->setText(qText("Not saved — " + *failure));
        notice_->show();
    } else {
        notice_->hide();
    }
    auto* layout = body_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    QWidget* content = nullptr;
    switch (selectedSettingsTab_) {
        case 0: content = generalSettings(); break;
        case 1: content = profileSettings(); break;
        case 2: content = hotkeySettings(); break;
        case 3: content = calendarSettings(); break;
        default: break;
    }
    if (content) layout->addWidget(content);
}

void SettingsContent::selectTab(int index) {
    selectedSettingsTab_ = index;
    styleTabButtons();
    refresh();
}

void SettingsContent::styleTabButtons() {
    for (int index = 0; index < static_cast<int>(tabButtons_.size()); ++index) {
        const bool selected = index == selectedSettingsTab_;
        QPushButton* button = tabButtons_[index];
        button->setFont(systemFont(12, selected ? QFont::Medium : QFont::Normal));
        button->setStyleSheet(QString("QPushButton { border: none; border-radius: 6px; padding: 6px 12px; "
                                      "background: %1; color: %2; }")
                                  .arg(selected ? Palette::card().name() : QString("transparent"),
                                       (selected ? Palette::textPri() : Palette::textSec()).name()));
        button->setProperty("selected", selected);
    }
}

void SettingsContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->loadProfile();
}

QWidget* SettingsContent::toggleRow(const ToggleRowContent& row) {
    auto* layout = new QHBoxLayout;
    layout->addWidget(textBlock(row.title, row.description), 1, Qt::AlignVCenter);
    auto* toggle = new SettingsSwitch;
    toggle->setObjectName("toggle");
    toggle->setAccessibleName(qText(row.title));
    toggle->setChecked(context_.appState.settings.get().*row.field);
    connect(toggle, &QAbstractButton::toggled, this,
            [this, field = row.field](bool checked) { model_->setFlag(field, checked); });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return rowCard(layout, 14, "toggleRow");
}

QWidget* SettingsContent::pickerRow(const TextRow& texts, const std::vector<std::string>& options, int current,
                                    int width, std::function<void(int)> chosen) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textBlock(texts.title, texts.description), 1, Qt::AlignVCenter);
    auto* picker = new QComboBox;
    picker->setObjectName("picker");
    picker->setAccessibleName(qText(texts.title));
    for (const std::string& option : options) picker->addItem(qText(option));
    picker->setCurrentIndex(current);
    picker->setFixedWidth(width);
    connect(picker, &QComboBox::activated, this, std::move(chosen));
    layout->addWidget(picker, 0, Qt::AlignVCenter);
    return row;
}

QWidget* SettingsContent::generalSettings() {
    const AppSettings settings = context_.appState.settings.get();
    std::vector<QWidget*> rows;
    const auto& toggles = generalToggleRows();
    for (std::size_t index = 0; index < toggles.size(); ++index) {
        if (index == generalPickerRowBefore) {
            auto* layout = new QVBoxLayout;
            layout->addWidget(pickerRow(
                afterDictationRow(), dictationSuffixOptions(), static_cast<int>(settings.dictationSuffix), 130,
                [this](int index) { model_->setDictationSuffix(EnumCases<DictationSuffix>::all.at(index)); }));
            rows.push_back(rowCard(layout, 14, "pickerRow"));
        }
        rows.push_back(toggleRow(toggles[index]));
    }
    rows.push_back(engineSection());
    return column(3, rows);
}

QWidget* SettingsContent::engineSection() {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(8);
    const auto& engines = EnumCases<STTEngineType>::all;
    const STTEngineType current = context_.appState.settings.get().sttEngine;
    const int currentIndex = static_cast<int>(std::find(engines.begin(), engines.end(), current) - engines.begin());
    layout->addWidget(pickerRow(speechEngineRow(), speechEngineOptions(), currentIndex, 220,
                                [this](int index) { model_->setEngine(EnumCases<STTEngineType>::all.at(index)); }));
    const EngineStatusLine status = model_->engineStatus();
    if (status.kind != EngineStatusLine::Kind::none) {
        auto* line = new QWidget;
        line->setObjectName("engineStatus");
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(6);
        QColor color = Palette::textSec();
        switch (status.kind) {
            case EngineStatusLine::Kind::downloading:
                lineLayout->addWidget(new ActivityIndicator(12), 0, Qt::AlignVCenter);
                break;
            case EngineStatusLine::Kind::ready:
                color = Palette::accent();
                lineLayout->addWidget(disc(color), 0, Qt::AlignVCenter);
                break;
            default:
                color = standardColor(StandardColor::orange);
                lineLayout->addWidget(disc(color), 0, Qt::AlignVCenter);
                break;
        }
        lineLayout->addWidget(plainLabel(qText(status.text), systemFont(11), color), 0, Qt::AlignVCenter);
        lineLayout->addStretch(1);
        layout->addWidget(line);
    }
    return rowCard(layout, 14, "engineSection");
}

QWidget* SettingsContent::accountCard() {
    const AccountCard account = model_->account();
    std::vector<QWidget*> content;
    auto badge = [] {
        auto* panel = new RoundedPanel(
            6,
            [] {
                QColor fill = Palette::accent();
                fill.setAlphaF(0.1f);
                return fill;
            }(),
            Qt::transparent, 0);
        panel->setObjectName("connectedBadge");
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(plainLabel("Connected", systemFont(11, QFont::Medium), Palette::accent()));
        panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return panel;
    };
    auto* row = new QWidget;
    row->setObjectName("accountRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (account.state) {
        case AccountCard::State::profile: {
            auto* names = new QVBoxLayout;
            names->setSpacing(3);
            names->addWidget(plainLabel(qText(account.name), systemFont(13, QFont::Medium), Palette::textPri()));
            names->addWidget(plainLabel(qText(account.email), systemFont(12), Palette::textSec()));
            layout->addLayout(names);
            layout->addStretch(1);
            layout->addWidget(badge());
            break;
        }
        case AccountCard::State::signedIn:
            layout->addWidget(plainLabel(qText(account.name), systemFont(13, QFont::Medium), Palette::textPri()));
            layout->addStretch(1);
            layout->addWidget(badge());
            break;
        case AccountCard::State::signedOut:
            layout->addWidget(plainLabel("Not signed in", systemFont(13), Palette::textSec()));
            layout->addStretch(1);
            break;
    }
    content.push_back(row);
    if (account.state != AccountCard::State::signedOut) {
        auto* signOut = plainButton("Sign Out", "signOut", standardColor(StandardColor::red));
        connect(signOut, &QPushButton::clicked, this, [this] {
            model_->signOut();
            scheduleRefresh();
        });
        content.push_back(signOut);
    }
    return settingsCard("Account", content);
}

QWidget* SettingsContent::profileSettings() {
    // Accessibility: the trust is asked each time the card is built.
    const bool trusted = model_->accessibilityGranted();
    auto* accessibility = new QWidget;
    auto* accessibilityLayout = new QHBoxLayout(accessibility);
    accessibilityLayout->setContentsMargins(0, 0, 0, 0);
    accessibilityLayout->addWidget(plainLabel("Accessibility", systemFont(13), Palette::textPri()));
    accessibilityLayout->addStretch(1);
    accessibilityLayout->addWidget(trusted ? statusIndicator(Palette::accent(), "Granted")
                                           : statusIndicator(standardColor(StandardColor::orange), "Not granted"));
    if (!trusted) {
        auto* open = plainButton("Open Settings", "openAccessibilitySettings", Palette::accent());
        connect(open, &QPushButton::clicked, this,
                [this] { context_.openPrivacySettings(platform::PrivacyPane::accessibility); });
        accessibilityLayout->addWidget(open);
    }
    const bool ready = model_->voiceRecognitionReady();
    QWidget* permissions = settingsCard(
        "Permissions",
        {accessibility, divider(),
         settingsRow("Voice Recognition", ready ? statusIndicator(Palette::accent(), "Ready")
                                                : statusIndicator(standardColor(StandardColor::red), "Unavailable"))});

    auto* version = new QWidget;
    auto* versionLayout = new QHBoxLayout(version);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    versionLayout->addWidget(plainLabel("Version", systemFont(13), Palette::textPri()));
    versionLayout->addStretch(1);
    versionLayout->addWidget(plainLabel(appVersionText, systemFont(12), Palette::textTer()));
    auto* quit = plainButton("Quit Wrenly", "quit", standardColor(StandardColor::red));
    connect(quit, &QPushButton::clicked, this, [this] { model_->quit(); });
    QWidget* about = settingsCard("About", {version, divider(), quit});

    return column(12, {accountCard(), permissions, about});
}

QWidget* SettingsContent::hotkeySettings() {
    std::vector<QWidget*> rows;
    for (const HotkeyRowContent& hotkey : hotkeyRows(platform::keyLabel)) {
        auto* layout = new QHBoxLayout;
        layout->addWidget(textBlock(hotkey.title, hotkey.description), 1, Qt::AlignVCenter);
        auto* caps = new QHBoxLayout;
        caps->setSpacing(4);
        for (const std::string& key : hotkey.keys) caps->addWidget(kbd(key));
        layout->addLayout(caps);
        rows.push_back(rowCard(layout, 14, "hotkeyRow"));
    }
    return column(3, rows);
}

QWidget* SettingsContent::calendarSettings() {
    std::vector<QWidget*> rows;
    for (const ToggleRowContent& row : calendarToggleRows()) rows.push_back(toggleRow(row));
    auto* text = plainLabel(qText(calendarIntegrationText()), systemFont(12), Palette::textTer());
    text->setWordWrap(true);
    rows.push_back(settingsCard("Calendar Integration", {text}));
    return column(3, rows);
}

}  // namespace rilo
