// Tray icon and top-level windows of the application.
#include "RiloApp/QtApplicationShell.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "RiloApp/AccessibleButtons.h"
#include "RiloApp/AuthView.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/WindowContents.h"
#include "RiloApp/liveassist/AskWrenlyTab.h"
#include "RiloApp/liveassist/NoteTab.h"
#include "RiloApp/meetingpanel/MeetingPanelController.h"
#include "RiloApp/meetingpanel/QtMeetingPanelWindow.h"
#include "RiloApp/overlay/FloatingIndicatorController.h"
#include "RiloApp/overlay/QtIndicatorWindows.h"
#include "RiloApp/state/AppState.h"
#include "core/RiloConstants.h"
#include "platform/desktop/FloatingWindowHints.h"
#include "platform/desktop/QtClipboard.h"
#include "platform/desktop/X11Workspace.h"

namespace rilo {

namespace {

// Tray areas are about this tall; the drawing is made for the screen's density.
constexpr int trayIconSize = 22;

class TrayStatusItem final : public StatusItem {
public:
    TrayStatusItem(std::function<void()> onClick, const QtApplicationShell::Actions& actions) {
        menu_.addAction("Preferences…", [show = actions.showPreferences] {
            if (show) show();
        });
        menu_.addSeparator();
        menu_.addAction("&Quit Wrenly", [quit = actions.quit] {
            if (quit) quit();
        });
        icon_.setContextMenu(&menu_);
        icon_.setToolTip("Wrenly");
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [onClick = std::move(onClick)](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && onClick) onClick();
                         });
        icon_.setIcon(QIcon(symbolImage("mic.circle", trayIconSize, QColor(0x9a, 0x9a, 0x9a), ratio())));
        icon_.show();
    }

    void setSymbol(const std::string& name) override {
        const QString symbol = QString::fromStdString(name);
        if (!hasSymbol(symbol)) {
            icon_.setIcon(QIcon());
            return;
        }
        icon_.setIcon(QIcon(symbolImage(symbol, trayIconSize, QColor(0x9a, 0x9a, 0x9a), ratio())));
    }
    void setToolTip(const std::string& text) override { icon_.setToolTip(QString::fromStdString(text)); }

private:
    static qreal ratio() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->devicePixelRatio() : 1.0;
    }

    QMenu menu_;  // before the icon, which points at it
    QSystemTrayIcon icon_;
};

}  // namespace

void markAsOwn(QWidget& window) {
    // Qt names the window only by its class; the workspace should see Wrenly's identity.
    platform::setWindowDesktopFileId(window.winId(), std::string(RiloConstants::bundleIdentifier));
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), window.size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

namespace {

class WidgetWindow final : public ShellWindow {
public:
    WidgetWindow(QWidget* window, std::shared_ptr<QPointer<QWidget>> lastFronted, std::function<void()> shown)
        : window_(window), lastFronted_(std::move(lastFronted)), shown_(std::move(shown)) {}

    void makeKeyAndOrderFront() override {
        if (!shownBefore_) {
            centreOnScreen(*window_);
            markAsOwn(*window_);
            shownBefore_ = true;
        }
        // The window manager forgets the state when the window is hidden.
        platform::setSkipTaskbar(platform::toolkitDisplay(), window_->winId(), !shownInTaskbar_);
        // Neither showing nor raising brings back a minimised window; leaving
        // the minimised state does, and keeps a maximised one maximised.
        if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
        window_->raise();
        window_->activateWindow();
        *lastFronted_ = window_.get();
        shown_();
    }
    void orderOut() override { window_->hide(); }
    [[nodiscard]] bool isVisible() const override { return window_->isVisible() && !window_->isMinimized(); }
    void setShownInTaskbar(bool shown) override {
        shownInTaskbar_ = shown;
        if (window_->isVisible()) platform::setSkipTaskbar(platform::toolkitDisplay(), window_->winId(), !shown);
    }

private:
    std::unique_ptr<QWidget> window_;
    std::shared_ptr<QPointer<QWidget>> lastFronted_;
    std::function<void()> shown_;
    bool shownBefore_ = false;
    bool shownInTaskbar_ = true;
};

}  // namespace

QtApplicationShell::QtApplicationShell(RiloAPIClient& client, platform::Scheduler& scheduler, AppState& appState,
                                       platform::AlertPresenter& alerts, Actions actions)
    : client_(client), scheduler_(scheduler), appState_(appState), alerts_(alerts), actions_(std::move(actions)) {
    installAccessibleButtonNames();
}

void QtApplicationShell::addSettingsShortcut(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [show = actions_.showPreferences] {
        if (show) show();
    });
}

std::unique_ptr<ShellWindow> QtApplicationShell::wrap(QWidget* window) {
    addSettingsShortcut(window);
    return std::make_unique<WidgetWindow>(window, lastFronted_, [this] { windowShown(); });
}

void QtApplicationShell::windowShown() {
    // Posted, so that it runs once the event loop has sent the window out.
    if (auto first = std::exchange(actions_.firstWindowShown, nullptr)) scheduler_.post(std::move(first));
}

std::unique_ptr<StatusItem> QtApplicationShell::makeStatusItem(std::function<void()> onClick) {
    return std::make_unique<TrayStatusItem>(std::move(onClick), actions_);
}

std::unique_ptr<ShellWindow> QtApplicationShell::makeAuthWindow(std::function<void()> onAuthenticated) {
    auto* window = new AuthView(client_, scheduler_, std::move(onAuthenticated));
    window->setWindowTitle("Sign in to Wrenly");
    return wrap(window);
}

std::unique_ptr<ShellWindow> QtApplicationShell::makeOnboardingWindow(std::function<void()> onComplete) {
    auto* window = new QWidget;
    window->setWindowTitle("Welcome to Wrenly");
    window->setFixedSize(960, 680);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeOnboardingContent(scheduler_, alerts_, std::move(onComplete), window));
    return wrap(window);
}

std::unique_ptr<ShellWindow> QtApplicationShell::makeAppWindow() {
    auto* window = new QWidget;
    window->setWindowTitle("Wrenly");
    window->resize(920, 600);
    window->setMinimumSize(780, 500);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = makeMainWindowContent(appState_, client_, scheduler_, window);
    layout->addWidget(content);
    // The main view asks for more room than the window's own size and
    // minimum: the window grows to it rather than cutting the pages off.
    window->setMinimumSize(
        window->minimumSize().expandedTo(content->minimumSize()).expandedTo(content->minimumSizeHint()));
    window->resize(window->size().expandedTo(window->minimumSize()));
    return wrap(window);
}

void QtApplicationShell::activate() {
    if (QWidget* window = *lastFronted_; window && window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

namespace {

// The orb and the meeting banner: the controller drives the windows the Qt
// factory makes, so the factory lives exactly as long as the controller.
class FloatingIndicator final : public OverlayController {
public:
    FloatingIndicator(AppState& appState, platform::Scheduler& scheduler)
        : controller_(appState, scheduler, platform::NotificationCenter::defaultCenter(), windows_) {}

private:
    QtIndicatorWindows windows_;
    FloatingIndicatorController controller_;
};

// The meeting panel: its window factory lives exactly as long as the
// controller that drives the window it makes. The "Ask Wrenly" and "Note"
// tabs show the live-assist service's suggestions; Copy in them goes through
// the panel's own clipboard handle.
class MeetingPanel final : public OverlayController {
public:
    MeetingPanel(AppState& appState, platform::Scheduler& scheduler)
        : windows_(scheduler, [this, &appState](PanelTab tab, MeetingPanelView&) { return makeTab(appState, tab); }),
          controller_(appState, scheduler, windows_) {
        controller_.setup();
    }

private:
    QWidget* makeTab(AppState& appState, PanelTab tab) {
        LiveAssistServiceProtocol* service = appState.liveAssistService();
        if (!service) return nullptr;
        switch (tab) {
            case PanelTab::askWrenly: return new AskWrenlyTab(*service, appState.meetingManager(), clipboard_);
            case PanelTab::note: return new NoteTab(appState.meetingManager(), *service);
            case PanelTab::transcript: break;
        }
        return nullptr;
    }

    platform::QtClipboard clipboard_;
    QtMeetingPanelWindows windows_;
    MeetingPanelController controller_;
};

}  // namespace

std::unique_ptr<OverlayController> QtApplicationShell::makeFloatingIndicator() {
    return std::make_unique<FloatingIndicator>(appState_, scheduler_);
}

std::unique_ptr<OverlayController> QtApplicationShell::makeMeetingPanel() {
    return std::make_unique<MeetingPanel>(appState_, scheduler_);
}

}  // namespace rilo
