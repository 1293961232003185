// Scripted surroundings for the meeting tests: a desktop whose running
// applications, front application and window titles the test changes between
// detection passes, and a calendar that is not shared.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar/EventStore.h"
#include "platform/desktop/Workspace.h"

namespace meetingtest {

struct FakeDesktop final : platform::Workspace {
    std::vector<platform::RunningApplication> running;
    std::optional<platform::RunningApplication> front;
    std::map<std::string, std::vector<std::string>> titles;  // by identity

    // Adds a running application with its own process number and titles.
    platform::RunningApplication& launch(const std::string& identity, std::vector<std::string> windowTitles = {}) {
        platform::RunningApplication app;
        app.bundleIdentifier = identity;
        app.localizedName = identity;
        app.processIdentifier = 100 + static_cast<int>(running.size());
        titles[identity] = std::move(windowTitles);
        running.push_back(app);
        return running.back();
    }
    void bringToFront(const std::string& identity) {
        for (const auto& app : running)
            if (app.bundleIdentifier == identity) front = app;
    }
    void quit(const std::string& identity) {
        std::erase_if(running, [&](const auto& app) { return app.bundleIdentifier == identity; });
    }

    std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
    std::vector<platform::RunningApplication> runningApplications() override { return running; }
    bool activate(const platform::RunningApplication&) override { return false; }
    std::vector<std::string> windowTitles(const platform::RunningApplication& app) override {
        return titles[app.bundleIdentifier.value_or("")];
    }
};

}  // namespace meetingtest

namespace meetingtest {

// A calendar the user has not shared: the calendar service publishes no
// verdict of its own, so tests publish them.
struct ClosedCalendar final : platform::EventStore {
    bool requestFullAccessToEvents() override { return false; }
    platform::EventAuthorizationStatus authorizationStatus() const override {
        return platform::EventAuthorizationStatus::denied;
    }
    std::vector<platform::StoredEvent> events(platform::TimePoint, platform::TimePoint) const override { return {}; }
};

}  // namespace meetingtest
