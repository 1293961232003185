// Wrenly's entry point: checks for an X display, starts the Qt application
// under Wrenly's identity, hands over to a Wrenly already running, points the
// shared web client at the configured service, and runs the application until
// "Quit Wrenly", SIGTERM or SIGINT.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "RiloApp/CalendarSettings.h"
#include "RiloApp/QuitOnSignals.h"
#include "RiloApp/RiloApp.h"
#include "RiloApp/ServiceSettings.h"
#include "RiloApp/SettingsFile.h"
#include "RiloApp/SingleInstance.h"
#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "core/TaskRunner.h"
#include "platform/calendar/EdsEventStore.h"
#include "platform/desktop/DesktopError.h"
#include "platform/desktop/XDisplay.h"
#include "platform/foundation/ChildEnvironment.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/QtScheduler.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Hot keys, synthesised keys and the focused application all go through X11.
bool hasDisplayVariable() {
    if (isSet("DISPLAY")) return true;
    std::cerr << "Wrenly needs an X11 display, and DISPLAY is not set: start it from an X11 desktop session "
                 "(or a Wayland session with XWayland).\n";
    return false;
}

void reportUnopenedDisplay(const std::string& reason) {
    std::cerr << "Wrenly needs an X11 display, and the one in DISPLAY (" << std::getenv("DISPLAY")
              << ") cannot be opened: " << reason << "\n";
}

// On Qt's X11 platform its own connection shows that the display opens; a
// platform of the user's choosing says nothing about X, so a connection of
// our own is tried.
bool displayOpened(bool onOwnPlatform) {
    if (QGuiApplication::platformName() == "xcb") return true;
    if (onOwnPlatform) {
        reportUnopenedDisplay("the X server does not answer");
        return false;
    }
    try {
        (void)platform::openDisplay(nullptr);
    } catch (const platform::DesktopError& error) {
        reportUnopenedDisplay(error.what());
        return false;
    }
    return true;
}

// Where the session keeps its per-user runtime files, when it says and the
// folder is this user's alone: in one that others can write, another user
// could take the lock first and hold it, and Wrenly would never start.
std::optional<std::filesystem::path> runtimeFolder() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr || *folder != '/') return std::nullopt;
    struct stat status {};
    if (::stat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::cerr << "Wrenly keeps no lock file in " << folder
                  << ", a folder that is not private to this user; only its name on the session bus keeps it to "
                     "one instance.\n";
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return isSet("WAYLAND_DISPLAY") || (type != nullptr && std::string(type) == "wayland");
}

void showFatalAlert(const std::string& text) {
    rilo::wrenlyLog("[Wrenly] Cannot start: " + text);
    std::cerr << "Wrenly cannot start: " << text << "\n";
    QMessageBox box(QMessageBox::Critical, "Wrenly cannot start", "Wrenly cannot start");
    box.setInformativeText(QString::fromStdString(text));
    box.addButton("Quit", QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasDisplayVariable()) return 1;
    if (isWaylandSession()) {
        std::cerr << "Wrenly runs through XWayland in this Wayland session: its hot keys and text insertion "
                     "need X11 and reach only X11 applications.\n";
    }
    // Both variables below are Wrenly's alone: the browser, the file manager
    // and the settings panels that it opens get them as the user set them,
    // or not at all.
    //
    // Wrenly's windows must be X11 windows, whatever the session prefers.
    // Should the display not open, Qt falls back to drawing offscreen instead
    // of aborting (also when "xcb" was asked for), and Wrenly says why below.
    const bool onOwnPlatform =
        !isSet("QT_QPA_PLATFORM") || isWaylandSession() || std::string(std::getenv("QT_QPA_PLATFORM")) == "xcb";
    if (onOwnPlatform) platform::setForThisProcessOnly("QT_QPA_PLATFORM", "xcb;offscreen");
    // Qt's bridge to the accessibility bus reads the desktop's assistive
    // technology switch once, when it starts, and never again. Wrenly starts
    // at login and stays in the tray: a screen reader turned on later would
    // never find it, so the bridge stays connected whatever the switch says.
    // The bridge reads this variable when the bus first appears, which at
    // login can be long after Wrenly's start, so it stays set throughout.
    if (!isSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
        platform::setForThisProcessOnly("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    QApplication application(argc, argv);
    if (!displayOpened(onOwnPlatform)) return 1;
    // A second Wrenly would read the same keys, journal and store: it hands
    // over to the first before it opens any of them.
    rilo::SingleInstance instance(std::string(rilo::RiloConstants::bundleIdentifier), runtimeFolder());
    if (!instance.isFirst()) return 0;
    const QString identifier = QString::fromUtf8(rilo::RiloConstants::bundleIdentifier.data(),
                                                 static_cast<qsizetype>(rilo::RiloConstants::bundleIdentifier.size()));
    QGuiApplication::setDesktopFileName(identifier);
    QGuiApplication::setApplicationDisplayName("Wrenly");
    // With no tray to come back through, closing the last window ends Wrenly.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    // The same file a plain QSettings(identifier) names, read as people write it.
    rilo::SettingsFile settingsFile(QSettings(rilo::settingsFileFormat(), QSettings::UserScope, identifier).fileName(),
                                    {rilo::AppDelegate::onboardingCompletedKey, rilo::serviceBaseURLKey,
                                     rilo::calendarSourcesKey, rilo::useDesktopCalendarServiceKey},
                                    identifier);
    QSettings& settings = settingsFile.settings();
    platform::QtScheduler scheduler;
    platform::installMainScheduler(&scheduler);
    rilo::RiloAPIClient::configureShared(rilo::serviceBaseURL(settings), scheduler);

    int status = 1;
    {
        std::unique_ptr<rilo::RiloApp> app;
        try {
            app = std::make_unique<rilo::RiloApp>(scheduler, settingsFile, showFatalAlert);
        } catch (const std::exception& error) {
            showFatalAlert(error.what());
        }
        if (app) {
            rilo::QuitOnSignals quitOnSignals([] { QCoreApplication::quit(); });
            instance.onShowRequested([&app] { app->appDelegate().showFrontWindow(); });
            app->launch();
            status = QApplication::exec();
            instance.onShowRequested(nullptr);
            rilo::wrenlyLog("[Wrenly] Quitting");
        }
    }
    platform::installMainScheduler(nullptr);
    // A calendar read stuck on a share that does not answer, or a link to the
    // calendar service whose thread the service holds, was left to its
    // thread at quit. Wrenly's own state is saved by now (the store and the
    // journal closed with the application; the settings file is written at
    // each change), and what is left to undo is process-wide state that the
    // thread could still reach when the share or the service answers: the
    // process ends here instead. The link lives in a library of its own,
    // opened with dlopen; it tells the store of a thread left running
    // through a callback that the store hands it, and the store counts it.
    if (rilo::ThreadTaskRunner::jobsLeftRunning() > 0 || platform::EdsEventStore::linksLeftRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
