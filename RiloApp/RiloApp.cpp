// Making, launching and taking down the application's parts.
#include "RiloApp/RiloApp.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <chrono>
#include <future>
#include <iostream>

#include "RiloApp/WindowContents.h"
#include "core/DebugLog.h"
#include "platform/desktop/DesktopError.h"

namespace rilo {

namespace {

// How long the start waits for the stored sign-in before it says so.
constexpr std::chrono::seconds sessionReadPatience{2};

void sayAtStart(const std::string& text) {
    std::cerr << text << "\n";
    wrenlyLog("[Wrenly] " + text);
}

}  // namespace

RiloApp::RiloApp(platform::Scheduler& scheduler, SettingsFile& settings,
                 std::function<void(const std::string&)> cannotStart)
    : scheduler_(scheduler),
      defaults_(settings),
      cannotStart_(std::move(cannotStart)),
      desktop_(std::make_unique<DesktopServices>(scheduler)) {
    RiloAPIClient& client = RiloAPIClient::shared();
    // Whether a session is stored decides the first window. The Secret
    // Service answers on another thread while the store opens on this one;
    // the client keeps the answer. (The future waits for it also when the
    // store fails.)
    const auto asked = std::chrono::steady_clock::now();
    auto sessionRead = std::async(std::launch::async, [&client] {
        (void)client.isLoggedIn();
        return client.sessionReadFailure();
    });
    webService_ = std::make_unique<RiloAPIClientAdapter>(client);
    auto& notifications = platform::NotificationCenter::defaultCenter();
    appState_ =
        std::make_unique<AppState>(desktop_->appStateServices(*webService_, notifications, settings.settings()));
    // Nothing shows until the Secret Service answers, which can take as long
    // as the bus's own time-out: a start that seems to hang says what it
    // waits for.
    if (sessionRead.wait_until(asked + sessionReadPatience) == std::future_status::timeout)
        sayAtStart("Wrenly is waiting for the desktop's password store (the Secret Service) to answer.");
    if (const auto failure = sessionRead.get())
        sayAtStart("Wrenly could not read its stored sign-in from the desktop's password store (the Secret Service): " +
                   *failure);
    if (const auto& movedTo = appState_->movedAsideDatabase()) {
        wrenlyLog("[Wrenly] Unreadable database moved aside to " + movedTo->string());
        alerts_.run({"Wrenly started with a new database",
                     "Wrenly could not read its database, so it was moved aside to:\n" + movedTo->string() +
                         "\n\nYour settings, dictionary and history start afresh.",
                     {"OK"}});
    }

    QtApplicationShell::Actions actions;
    actions.showPreferences = [this] { showSettings(); };
    actions.quit = [] { QCoreApplication::quit(); };
    actions.firstWindowShown = [this] { openDisplayConnections(); };
    shell_ = std::make_unique<QtApplicationShell>(client, scheduler_, *appState_, alerts_, std::move(actions));

    AppDelegate::Dependencies dependencies;
    dependencies.appState = appState_.get();
    dependencies.apiClient = &client;
    dependencies.shell = shell_.get();
    dependencies.defaults = &defaults_;
    dependencies.workspace = &desktop_->workspace();
    dependencies.activations = &desktop_->activations();
    dependencies.alerts = &alerts_;
    dependencies.scheduler = &scheduler_;
    dependencies.notifications = &notifications;
    delegate_ = std::make_unique<AppDelegate>(std::move(dependencies));
}

RiloApp::~RiloApp() {
    delegate_.reset();
    settingsWindow_.reset();
    shell_.reset();
    appState_.reset();
    webService_.reset();
    desktop_.reset();
}

void RiloApp::launch() {
    delegate_->applicationWillFinishLaunching();
    scheduler_.post([this] { delegate_->applicationDidFinishLaunching(); });
}

void RiloApp::openDisplayConnections() {
    try {
        desktop_->openDisplayConnections();
    } catch (const platform::DesktopError& error) {
        // Hot keys and insertion cannot work without them.
        if (cannotStart_) cannotStart_(error.what());
        QCoreApplication::exit(1);
    }
}

void RiloApp::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<QWidget>();
        settingsWindow_->setWindowTitle("Wrenly Settings");
        auto* layout = new QVBoxLayout(settingsWindow_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);  // the preferences keep their own size
        layout->addWidget(makePreferencesContent(*appState_, RiloAPIClient::shared(), settingsWindow_.get()));
        shell_->addSettingsShortcut(settingsWindow_.get());
        markAsOwn(*settingsWindow_);
        settingsWindow_->adjustSize();  // its fixed size, before it is placed
        centreOnScreen(*settingsWindow_);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

}  // namespace rilo
