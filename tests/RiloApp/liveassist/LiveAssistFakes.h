// A live-assist service and a meeting manager that tests set by hand: the
// service's published state and removal, and the meeting's timeline, duration
// and transcript with a publication after each change, as the real ones do.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "RiloApp/state/MeetingManagerProtocol.h"

namespace testsupport {

struct FakeLiveAssistService final : rilo::LiveAssistServiceProtocol {
    platform::Published<std::vector<rilo::LiveAssistItem>> items_{std::vector<rilo::LiveAssistItem>()};
    platform::Published<bool> active_{false};
    platform::Published<bool> loading_{false};
    platform::Published<std::optional<std::string>> error_{std::nullopt};

    platform::Published<std::vector<rilo::LiveAssistItem>>& items() override { return items_; }
    platform::Published<bool>& isActive() override { return active_; }
    platform::Published<bool>& isLoading() override { return loading_; }
    platform::Published<std::optional<std::string>>& lastError() override { return error_; }
    void dismissItem(const platform::Uuid& id) override {
        auto items = items_.get();
        std::erase_if(items, [&](const rilo::LiveAssistItem& item) { return item.id == id; });
        items_ = items;
    }
    void clearItems() override { items_ = std::vector<rilo::LiveAssistItem>(); }

    // Puts `item` first, keeping the newest ten, as an answer does.
    void insert(rilo::LiveAssistItem item) {
        auto items = items_.get();
        items.insert(items.begin(), std::move(item));
        if (items.size() > 10) items.erase(items.begin() + 10, items.end());
        items_ = items;
    }
};

inline rilo::LiveAssistItem makeItem(std::string type, std::string content, std::string source = "ai",
                                     double confidence = 0.8) {
    return rilo::LiveAssistItem(std::move(type), std::move(content), confidence, std::move(source),
                                std::chrono::system_clock::time_point());
}

struct FakeMeeting final : rilo::MeetingManagerProtocol {
    platform::Published<Phase> phase_{Phase::recording};
    platform::Published<std::optional<std::string>> error_{std::nullopt};
    platform::Published<std::shared_ptr<const rilo::MeetingNote>> note_{nullptr};
    platform::Published<std::string> transcript_{std::string()};
    platform::Published<double> duration_{0.0};
    std::vector<rilo::TranscriptSegment> timeline;

    void configure(rilo::RecorderPort&, rilo::SpeechEngineProtocol&) override {}
    void initialize(std::function<void()> completion) override { completion(); }
    void logDetectorState() override {}
    platform::Published<Phase>& phase() override { return phase_; }
    platform::Published<std::optional<std::string>>& errorMessage() override { return error_; }
    platform::Published<std::shared_ptr<const rilo::MeetingNote>>& currentNote() override { return note_; }
    void startRecording() override {}
    void stopRecording() override {}
    void reset() override {}
    platform::Published<std::string>& liveTranscript() override { return transcript_; }
    double recordingDuration() const override { return duration_.get(); }
    const std::vector<rilo::TranscriptSegment>& liveTimeline() const override { return timeline; }
    std::vector<platform::Subscription> observeChanges(std::function<void()> changed) override {
        std::vector<platform::Subscription> subscriptions;
        subscriptions.push_back(duration_.subscribe([changed](double) { changed(); }));
        subscriptions.push_back(phase_.subscribe([changed](Phase) { changed(); }));
        return subscriptions;
    }

    // Appends a segment and publishes the rebuilt transcript.
    void say(std::string speaker, std::string content) {
        timeline.push_back({std::move(speaker), std::move(content), duration_.get()});
        std::string text;
        for (const auto& segment : timeline) {
            if (!text.empty()) text += '\n';
            text += segment.speaker + ": " + segment.content;
        }
        transcript_ = text;
    }
    void tick(double seconds) { duration_ = seconds; }
};

}  // namespace testsupport
