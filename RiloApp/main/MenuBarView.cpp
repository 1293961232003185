// The main window's sidebar, page switching and dark palette.
#include "RiloApp/main/MenuBarView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/DictionaryContent.h"
#include "RiloApp/main/HomeContent.h"
#include "RiloApp/main/NotesContent.h"
#include "RiloApp/main/IntegrationsContent.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"
#include "RiloApp/main/SettingsContent.h"
#include "RiloApp/main/Sidebar.h"
#include "accessibility/PermissionChecker.h"
#include "platform/desktop/QtClipboard.h"

namespace rilo {

namespace {

// Standard controls on the pages draw from this, so they stay dark on a light desktop.
QPalette darkPalette() {
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, Palette::bg());
        palette.setColor(group, QPalette::WindowText, disabled ? Palette::textTer() : Palette::textPri());
        palette.setColor(group, QPalette::Base, Palette::card());
        palette.setColor(group, QPalette::AlternateBase, Palette::sidebar());
        palette.setColor(group, QPalette::Text, disabled ? Palette::textTer() : Palette::textPri());
        palette.setColor(group, QPalette::PlaceholderText, Palette::textTer());
        palette.setColor(group, QPalette::Button, Palette::card());
        palette.setColor(group, QPalette::ButtonText, disabled ? Palette::textTer() : Palette::textPri());
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Highlight, Palette::accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, Palette::card());
        palette.setColor(group, QPalette::ToolTipText, Palette::textPri());
        palette.setColor(group, QPalette::Light, Palette::border().lighter(130));
        palette.setColor(group, QPalette::Midlight, Palette::border());
        palette.setColor(group, QPalette::Mid, Palette::border());
        palette.setColor(group, QPalette::Dark, Palette::sidebar());
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::Link, Palette::accent());
    }
    return palette;
}

QWidget* filled(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return widget;
}

QWidget* padded(QWidget* content, int left, int top, int right, int bottom) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(content);
    return holder;
}

}  // namespace

MenuBarView::MenuBarView(AppState& appState, RiloAPIClient& apiClient, platform::Scheduler& scheduler, QWidget* parent)
    : MenuBarView(appState, apiClient, scheduler, Services{}, parent) {}

MenuBarView::MenuBarView(AppState& appState, RiloAPIClient& apiClient, platform::Scheduler& scheduler,
                         Services services, QWidget* parent)
    : QWidget(parent),
      ownedClipboard_(services.clipboard ? nullptr : std::make_unique<platform::QtClipboard>()),
      runner_(services.runner ? std::move(services.runner) : std::make_unique<ThreadTaskRunner>()),
      context_{appState,
               apiClient,
               scheduler,
               *runner_,
               services.clipboard ? *services.clipboard : *ownedClipboard_,
               services.openPrivacySettings
                   ? std::move(services.openPrivacySettings)
                   : [](platform::PrivacyPane pane) { PermissionChecker::openPrivacySettings(pane); },
               services.openURL
                   ? std::move(services.openURL)
                   : [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }},
      version_(services.version.value_or(WRENLY_VERSION)),
      quit_(services.quit ? std::move(services.quit) : [] { QApplication::quit(); }),
      accessibilityTrusted_(services.accessibilityTrusted ? std::move(services.accessibilityTrusted)
                                                          : [] { return platform::accessibilityTrusted(); }) {
    setObjectName("menuBarView");
    setMinimumSize(minimumWidth, minimumHeight);
    setPalette(darkPalette());
    filled(this, Palette::bg());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    row->addWidget(hairline(Palette::border(), 1, true));
    auto* content = filled(new QWidget, Palette::bg());
    content->setObjectName("contentArea");
    contentLayout_ = new QVBoxLayout(content);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    row->addWidget(content, 1);

    subscribe();
    showPage();
}

MenuBarView::~MenuBarView() {
    subscriptions_.clear();
    delete page_;  // before the runner and the clipboard it uses
    page_ = nullptr;
}

QWidget* MenuBarView::buildSidebar() {
    auto* sidebar = filled(new QWidget, Palette::sidebar());
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(sidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = plainLabel("Wrenly", serifFont(20, QFont::Bold), Palette::textPri());
    title->setObjectName("title");
    layout->addWidget(padded(title, 16, 18, 16, 20));
    for (Tab tab : sidebarListTabs()) layout->addWidget(padded(sidebarButton(tab), 8, 0, 8, 0));
    layout->addStretch(1);

    auto* bottom = new QWidget;
    bottom->setObjectName("sidebarBottom");
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    QColor divider = Palette::border();
    divider.setAlphaF(0.5f);
    bottomLayout->addWidget(padded(hairline(divider, 1), 12, 0, 12, 0));
    bottomLayout->addWidget(padded(sidebarButton(Tab::settings), 8, 8, 8, 0));

    profileRow_ = new QWidget;
    profileRow_->setObjectName("profileRow");
    auto* profile = new QHBoxLayout(profileRow_);
    profile->setContentsMargins(16, 0, 16, 4);
    profile->setSpacing(8);
    auto* disc = new RoundedPanel(13, Palette::card(), Qt::transparent, 0);
    disc->setFixedSize(26, 26);
    auto* discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(0, 0, 0, 0);
    discLayout->addWidget(symbolLabel("person.fill", 10, Palette::textSec()), 0, Qt::AlignCenter);
    profile->addWidget(disc, 0, Qt::AlignVCenter);
    profileName_ = plainLabel(QString(), systemFont(11, QFont::Medium), Palette::textPri());
    profileName_->setObjectName("profileName");
    profileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long name is cut, not widened
    profile->addWidget(profileName_, 1, Qt::AlignVCenter);
    bottomLayout->addWidget(profileRow_);

    auto* footer = plainLabel(qText(versionFooter(version_)), monospacedFont(10), Palette::textTer());
    footer->setObjectName("versionFooter");
    bottomLayout->addWidget(padded(footer, 16, 0, 16, 12));
    layout->addWidget(bottom);
    return sidebar;
}

QPushButton* MenuBarView::sidebarButton(Tab tab) {
    auto* button = new QPushButton;
    button->setObjectName(QString("tab-") + qText(std::string(rawValue(tab))));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(14, 7, 14, 7);
    layout->setSpacing(10);
    auto* icon = new QLabel;
    icon->setObjectName("tabIcon");
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel;
    label->setObjectName("tabLabel");
    label->setTextFormat(Qt::PlainText);
    label->setText(qText(std::string(rawValue(tab))));
    for (QLabel* part : {icon, label}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    button->setProperty("symbol", qText(std::string(symbolName(tab))));
    QObject::connect(button, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
    buttons_[tab] = button;
    styleButton(button, tab == selectedTab_);
    return button;
}

void MenuBarView::styleButton(QPushButton* button, bool selected) {
    const QColor color = selected ? Palette::tabActiveText() : Palette::textSec();
    button->setStyleSheet(QString("QPushButton { border: none; border-radius: 8px; background: %1; }")
                              .arg(selected ? Palette::tabActive().name() : QString("transparent")));
    auto* icon = button->findChild<QLabel*>("tabIcon");
    icon->setPixmap(symbolImage(button->property("symbol").toString(), 13, color, devicePixelRatioF()));
    auto* label = button->findChild<QLabel*>("tabLabel");
    label->setFont(systemFont(13, selected ? QFont::Medium : QFont::Normal));
    // The button's style sheet decides its children's text colour, so the label names its own.
    label->setStyleSheet(QString("color: %1;").arg(color.name()));
    button->setMinimumHeight(button->layout()->sizeHint().height());
    button->setProperty("selected", selected);
}

void MenuBarView::selectTab(Tab tab) {
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    for (auto& [each, button] : buttons_) styleButton(button, each == tab);
    showPage();
    showProfile();
}

void MenuBarView::subscribe() {
    subscriptions_.push_back(context_.appState.settings.subscribe(
        [this](const AppSettings&) { onWidgetThread(this, [this] { showProfile(); }); }));
}

void MenuBarView::showProfile() {
    const bool signedIn = context_.apiClient.isLoggedIn();
    profileRow_->setVisible(signedIn);
    if (signedIn) profileName_->setText(qText(profileName(context_.appState.settings.get())));
}

void MenuBarView::showPage() {
    if (page_) {
        contentLayout_->removeWidget(page_);
        delete page_;
    }
    switch (selectedTab_) {
        case Tab::home: page_ = new HomeContent(context_); break;
        case Tab::notes: page_ = new NotesContent(context_); break;
        case Tab::dictionary: page_ = new DictionaryContent(context_); break;
        case Tab::integrations: page_ = new IntegrationsContent(context_.apiClient.baseURL(), context_.openURL); break;
        case Tab::settings: page_ = new SettingsContent(context_, {quit_, accessibilityTrusted_}); break;
    }
    page_->setObjectName(page_->objectName().isEmpty() ? QString("emptyPage") : page_->objectName());
    contentLayout_->addWidget(page_);
    if (isVisible()) page_->show();
}

void MenuBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showProfile();
}

}  // namespace rilo
