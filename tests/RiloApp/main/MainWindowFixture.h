// The main window offscreen over a real application state (its store in a
// temporary folder, on virtual time) and the real web client pointed at the
// local web service; background work runs only when the test says so. The
// dashboard has no notes (404) unless a test scripts it before make().
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/main/MenuBarView.h"
#include "RiloApp/main/PageStyle.h"
#include "tests/RiloApp/WrappedLabels.h"

namespace testsupport {

inline nlohmann::json dashboardWith(int notes) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < notes; ++i) {
        nlohmann::json note{{"id", "n" + std::to_string(i)}, {"title", "Design review " + std::to_string(i + 1)}};
        if (i % 2 == 0) note["participant"] = "Grace Hopper";
        list.push_back(note);
    }
    return {{"recentNotes", list}};
}

struct MainWindowFixture {
    AppStateFixture app;
    ClientFixture web;
    FakeClipboard clipboard;
    ManualTaskRunner* runner = nullptr;
    std::vector<platform::PrivacyPane> opened;
    bool trusted = false;  // the desktop's Accessibility trust
    int quits = 0;
    std::vector<std::string> openedURLs;
    std::unique_ptr<rilo::MenuBarView> view;

    // Makes the application state's meeting manager on the fixture's
    // scheduler, in place of the fake one.
    using MeetingsMaker = std::function<std::unique_ptr<rilo::MeetingManagerProtocol>(platform::Scheduler&)>;

    explicit MainWindowFixture(bool signedIn = true, const MeetingsMaker& makeMeetings = {}) : app(!makeMeetings) {
        if (makeMeetings) {
            app.meetingManager = makeMeetings(app.scheduler);
            app.state = app.make();
        }
        if (signedIn) web.signIn();
        // Midday, so that minutes before now are still today.
        app.scheduler.manualClock().advance(platform::Seconds(12 * 3600));
        app.state->initialize();
        app.settle();
    }

    void make(std::optional<std::string> version = std::string("0.1.0")) {
        view.reset();
        rilo::MenuBarView::Services services;
        services.clipboard = &clipboard;
        auto ownedRunner = std::make_unique<ManualTaskRunner>();
        runner = ownedRunner.get();
        services.runner = std::move(ownedRunner);
        services.openPrivacySettings = [this](platform::PrivacyPane pane) { opened.push_back(pane); };
        services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        services.version = std::move(version);
        services.quit = [this] { ++quits; };
        services.accessibilityTrusted = [this] { return trusted; };
        view = std::make_unique<rilo::MenuBarView>(*app.state, *web.client, app.scheduler, std::move(services));
        view->resize(960, 620);
        view->show();
        settle();
    }
    // Runs the window's requests, the main thread's queue and Qt's events.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            runner->runAll();
            app.settle();
            QApplication::processEvents();
        }
    }
    [[nodiscard]] QStringList visibleTexts() const {
        QStringList texts;
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view.get()) && !label->text().isEmpty()) texts << label->text();
        for (auto* widget : view->findChildren<QWidget*>())
            if (auto* text = dynamic_cast<rilo::WrappedText*>(widget); text && text->isVisibleTo(view.get()))
                texts << text->text();
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(view.get()) && !button->text().isEmpty()) texts << button->text();
        return texts;
    }
    [[nodiscard]] bool shows(const QString& text) const { return visibleTexts().contains(text); }
    // The visible widgets called `name`, top to bottom.
    template <typename Widget = QWidget>
    [[nodiscard]] std::vector<Widget*> visible(const QString& name) const {
        std::vector<Widget*> found;
        for (auto* widget : view->findChildren<QWidget*>(name))
            if (auto* typed = dynamic_cast<Widget*>(widget); typed && widget->isVisibleTo(view.get()))
                found.push_back(typed);
        std::stable_sort(found.begin(), found.end(), [this](Widget* a, Widget* b) {
            return a->mapTo(view.get(), QPoint()).y() < b->mapTo(view.get(), QPoint()).y();
        });
        return found;
    }
    // Saved as "<window>-<state>.png".
    void screenshot(const QString& state, const QString& window = "MenuBarView") const {
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();  // layout changes travel up one level a pass
        ASSERT_TRUE(view->grab().save(folder + "/" + window + "-" + state + ".png"));
        testsupport::expectWrappedLabelsUncut(*view, (window + "-" + state).toStdString());
    }
    [[nodiscard]] std::size_t dashboardRequests() const { return web.service.requests("GET", "/api/dashboard").size(); }
};

}  // namespace testsupport
