// While a meeting is being recorded, sends the tail of its growing transcript
// to the web service's live-assist endpoint and keeps the actionable answers
// as suggestions, newest first, for the meeting panel and the overlay. One
// instance lives as long as the process; it switches itself on and off by
// following the meeting phase.
//
// Calls go out along two independent lanes: a debounced one, fed by new words
// in the transcript, and a periodic one that resends the transcript every
// 15 s. Each lane has its own stop source, so ending a lane aborts its request
// at once and drops its pending retry. Everything runs on the scheduler's
// thread; only the blocking request runs on the task runner, and its outcome
// comes back through the scheduler (and is dropped once the service is gone).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "RiloApp/state/MeetingManagerProtocol.h"
#include "core/TaskRunner.h"
#include "RiloApp/state/WebServicePort.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

// Words as live assist counts them: runs of text between U+0020 blanks, empty
// runs dropped. A line feed joins the words on either side into one.
[[nodiscard]] std::size_t liveAssistWordCount(std::string_view text) noexcept;

class LiveAssistService final : public LiveAssistServiceProtocol {
public:
    static constexpr std::size_t maximumItems = 10;
    static constexpr std::size_t transcriptTailCharacters = 1200;

    // `runner` runs the requests; a ThreadTaskRunner when empty. The meeting
    // manager, the web service and the scheduler must outlive the service.
    LiveAssistService(MeetingManagerProtocol& meetingManager, WebServicePort& apiClient, platform::Scheduler& scheduler,
                      std::unique_ptr<TaskRunner> runner = nullptr);
    ~LiveAssistService() override;
    LiveAssistService(const LiveAssistService&) = delete;
    LiveAssistService& operator=(const LiveAssistService&) = delete;

    platform::Published<std::vector<LiveAssistItem>>& items() override { return items_; }
    platform::Published<bool>& isActive() override { return isActive_; }
    platform::Published<bool>& isLoading() override { return isLoading_; }
    platform::Published<std::optional<std::string>>& lastError() override { return lastError_; }

    void dismissItem(const platform::Uuid& id) override;
    void clearItems() override;

private:
    // One lane's cancellation: its stop source reaches the request in flight,
    // and `wait` holds whichever timer the lane sleeps on (debounce, period
    // or retry).
    struct Lane {
        std::stop_source stop;
        platform::Subscription wait;
    };
    using Done = std::function<void()>;

    void setupObservers();
    void onPhase(MeetingPhase phase);
    void onTranscriptUpdate(const std::string& transcript);
    void startPeriodicTimer();
    void waitForPeriodicCheck(std::stop_source stop);
    void callLiveAssist(std::string transcript, Lane& lane, std::stop_source stop, Done done);
    void onAnswer(const LiveAssistResult& result, double duration, Done done);
    void onFailure(const std::string& description, std::string transcript, Lane& lane, std::stop_source stop,
                   Done done);
    static void cancel(Lane& lane);
    [[nodiscard]] double now() const;

    MeetingManagerProtocol& meetingManager_;
    WebServicePort& apiClient_;
    platform::Scheduler& scheduler_;
    std::unique_ptr<TaskRunner> runner_;

    platform::Published<std::vector<LiveAssistItem>> items_{std::vector<LiveAssistItem>()};
    platform::Published<bool> isActive_{false};
    platform::Published<bool> isLoading_{false};
    platform::Published<std::optional<std::string>> lastError_{std::nullopt};

    Lane debounce_;
    Lane periodic_;
    std::size_t lastTranscriptWordCount_ = 0;
    double lastCallTime_;  // seconds since 1970
    int consecutiveErrors_ = 0;
    std::string latestTranscript_;

    // Deliveries and request outcomes find the service through this and do
    // nothing once it is gone.
    std::shared_ptr<LiveAssistService*> self_;
    std::vector<platform::Subscription> cancellables_;
};

}  // namespace rilo
