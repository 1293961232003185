// Stand-ins for the meeting panel's tests: a meeting manager whose duration,
// levels and live timeline a test sets and publishes, a live-assist service
// that holds nothing, and a panel window that records what the controller
// did to it (animations land at once).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/meetingpanel/MeetingPanelWindow.h"
#include "RiloApp/state/MeetingManagerProtocol.h"

namespace testsupport {

struct PanelMeetingManager final : rilo::MeetingManagerProtocol {
    platform::Published<Phase> phase_{Phase::idle};
    platform::Published<std::optional<std::string>> error_{std::nullopt};
    platform::Published<std::shared_ptr<const rilo::MeetingNote>> note_{nullptr};
    platform::Published<std::string> transcript_{std::string()};
    platform::Published<int> revision{0};
    double duration = 0;
    float micLevel = 0, systemLevel = 0;
    std::vector<rilo::TranscriptSegment> timeline;
    int stops = 0;

    void configure(rilo::RecorderPort&, rilo::SpeechEngineProtocol&) override {}
    void initialize(std::function<void()> completion) override {
        if (completion) completion();
    }
    void logDetectorState() override {}
    platform::Published<Phase>& phase() override { return phase_; }
    platform::Published<std::optional<std::string>>& errorMessage() override { return error_; }
    platform::Published<std::shared_ptr<const rilo::MeetingNote>>& currentNote() override { return note_; }
    void startRecording() override {}
    void stopRecording() override { ++stops; }
    void reset() override {}
    platform::Published<std::string>& liveTranscript() override { return transcript_; }
    float micAudioLevel() const override { return micLevel; }
    float systemAudioLevel() const override { return systemLevel; }
    double recordingDuration() const override { return duration; }
    const std::vector<rilo::TranscriptSegment>& liveTimeline() const override { return timeline; }
    std::vector<platform::Subscription> observeChanges(std::function<void()> changed) override {
        std::vector<platform::Subscription> subscriptions;
        subscriptions.push_back(revision.subscribe([changed](int) { changed(); }));
        subscriptions.push_back(phase_.subscribe([changed](Phase) { changed(); }));
        return subscriptions;
    }

    // Publishes the values set above, as a level or duration change does.
    void publish() { revision = revision.get() + 1; }
    // Changes the timeline the way the manager does: then a new transcript text.
    void add(std::string speaker, std::string content, double at) {
        timeline.push_back({std::move(speaker), std::move(content), at});
        rebuildTranscript();
    }
    void extendLast(const std::string& more) {
        timeline.back().content += more;
        rebuildTranscript();
    }
    void clearTimeline() {
        timeline.clear();
        rebuildTranscript();
    }
    void rebuildTranscript() {
        std::string text;
        for (const auto& segment : timeline)
            text += (text.empty() ? "" : "\n") + segment.speaker + ": " + segment.content;
        transcript_ = text;
    }
};

struct EmptyLiveAssist final : rilo::LiveAssistServiceProtocol {
    platform::Published<std::vector<rilo::LiveAssistItem>> items_{std::vector<rilo::LiveAssistItem>()};
    platform::Published<bool> active_{false};
    platform::Published<bool> loading_{false};
    platform::Published<std::optional<std::string>> error_{std::nullopt};
    platform::Published<std::vector<rilo::LiveAssistItem>>& items() override { return items_; }
    platform::Published<bool>& isActive() override { return active_; }
    platform::Published<bool>& isLoading() override { return loading_; }
    platform::Published<std::optional<std::string>>& lastError() override { return error_; }
    void dismissItem(const platform::Uuid&) override {}
    void clearItems() override {}
};

struct FakePanelWindow final : rilo::MeetingPanelWindow {
    rilo::PanelFrame current;
    bool visible = false;
    int shows = 0, hides = 0;
    std::vector<platform::Seconds> animations;

    rilo::PanelFrame frame() const override { return current; }
    void setFrame(const rilo::PanelFrame& frame) override { current = frame; }
    void animateFrame(const rilo::PanelFrame& frame, platform::Seconds duration) override {
        current = frame;
        animations.push_back(duration);
    }
    void orderFrontWithoutActivating() override {
        visible = true;
        ++shows;
    }
    void orderOut() override {
        visible = false;
        ++hides;
    }
};

struct FakePanelWindows final : rilo::MeetingPanelWindowFactory {
    std::optional<rilo::ScreenArea> screen = rilo::ScreenArea{0, 0, 1280, 800, 0};
    FakePanelWindow* window = nullptr;
    std::optional<rilo::MeetingPanelInputs> inputs;
    int made = 0;

    std::unique_ptr<rilo::MeetingPanelWindow> makePanel(rilo::MeetingPanelInputs given) override {
        ++made;
        inputs.emplace(std::move(given));
        auto owned = std::make_unique<FakePanelWindow>();
        window = owned.get();
        return owned;
    }
    std::optional<rilo::ScreenArea> mainScreen() override { return screen; }
};

}  // namespace testsupport
