#include "RiloApp/overlay/LiveAssistService.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/DebugLog.h"
#include "core/UnicodeText.h"
#include "meeting/MeetingPhase.h"

namespace rilo {

namespace {

// 0001-01-01T00:00:00Z in seconds since 1970: "long ago" for the first time
// trigger. The clock's own minimum would overflow when subtracted from now,
// and a time point in nanoseconds cannot reach back this far.
constexpr double distantPast = -62135596800.0;

constexpr platform::Seconds debounceDelay{0.8};
constexpr platform::Seconds periodicInterval{15};
constexpr platform::Seconds retryDelay{3};
constexpr double periodicFloor = 12;
constexpr double timeTrigger = 6;
constexpr int maximumConsecutiveRetries = 2;

std::string fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The shortest text that reads back as the same number, with ".0" on whole
// numbers ("0.85", "1.0").
std::string shortestDecimal(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string decimal(text, result.ptr);
    if (decimal.find_first_of(".eEn") == std::string::npos) decimal += ".0";
    return decimal;
}

const char* text(bool flag) {
    return flag ? "true" : "false";
}

// The request's outcome as it travels back to the scheduler's thread.
struct Outcome {
    std::optional<LiveAssistResult> result;
    std::string error;
};

}  // namespace

std::size_t liveAssistWordCount(std::string_view text) noexcept {
    // A word starts wherever a non-blank follows a blank or the start; kept
    // free of branches, as it runs over the whole transcript at every update.
    std::size_t words = 0;
    bool previousBlank = true;
    for (const char c : text) {
        const bool blank = c == ' ';
        words += static_cast<std::size_t>(!blank & previousBlank);
        previousBlank = blank;
    }
    return words;
}

LiveAssistService::LiveAssistService(MeetingManagerProtocol& meetingManager, WebServicePort& apiClient,
                                     platform::Scheduler& scheduler, std::unique_ptr<TaskRunner> runner)
    : meetingManager_(meetingManager),
      apiClient_(apiClient),
      scheduler_(scheduler),
      runner_(runner ? std::move(runner) : std::make_unique<ThreadTaskRunner>()),
      lastCallTime_(distantPast),
      self_(std::make_shared<LiveAssistService*>(this)) {
    setupObservers();
}

LiveAssistService::~LiveAssistService() {
    self_.reset();
    cancellables_.clear();
    cancel(debounce_);
    cancel(periodic_);
    // Stops and joins the requests still out before the rest goes away.
    runner_.reset();
}

void LiveAssistService::setupObservers() {
    std::weak_ptr<LiveAssistService*> weak = self_;
    platform::Scheduler* scheduler = &scheduler_;
    cancellables_.push_back(meetingManager_.phase().subscribe([weak, scheduler](const MeetingPhase& phase) {
        scheduler->post([weak, phase] {
            if (auto self = weak.lock()) (*self)->onPhase(phase);
        });
    }));
    cancellables_.push_back(meetingManager_.liveTranscript().subscribe([weak, scheduler](const std::string& text) {
        if (text.empty()) return;
        scheduler->post([weak, text]() mutable {
            auto self = weak.lock();
            if (!self) return;
            (*self)->latestTranscript_ = std::move(text);
            (*self)->onTranscriptUpdate((*self)->latestTranscript_);
        });
    }));
}

void LiveAssistService::onPhase(MeetingPhase phase) {
    const bool shouldBeActive = phase == MeetingPhase::recording;
    wrenlyLog("[LiveAssist] Phase changed to " + std::string(rawValue(phase)) +
              ", shouldBeActive=" + text(shouldBeActive) + ", isLoggedIn=" + text(apiClient_.isLoggedIn()));
    if (isActive_.get() && !shouldBeActive) {
        cancel(debounce_);
        cancel(periodic_);
        isLoading_ = false;
    }
    if (shouldBeActive && !isActive_.get()) {
        // A new meeting starts from nothing: the last meeting's text must not
        // go out under the new title, nor hold back the new word triggers.
        latestTranscript_.clear();
        lastTranscriptWordCount_ = 0;
    }
    isActive_ = shouldBeActive;
    if (shouldBeActive) startPeriodicTimer();
}

void LiveAssistService::onTranscriptUpdate(const std::string& transcript) {
    const bool loggedIn = apiClient_.isLoggedIn();
    if (!isActive_.get() || !loggedIn) {
        if (!loggedIn) wrenlyLog("[LiveAssist] Skipping — not logged in");
        return;
    }
    const std::size_t words = liveAssistWordCount(transcript);
    const auto added = static_cast<long long>(words) - static_cast<long long>(lastTranscriptWordCount_);
    const double elapsed = now() - lastCallTime_;
    if (!(added > 2 || (elapsed >= timeTrigger && added > 0))) return;

    wrenlyLog("[LiveAssist] Transcript trigger: +" + std::to_string(added) + " words, " + fixed(elapsed, "%.1f") +
              "s elapsed, total=" + std::to_string(words));
    cancel(debounce_);
    debounce_.wait = scheduler_.after(debounceDelay, [this, transcript, stop = debounce_.stop] {
        if (stop.stop_requested()) return;
        callLiveAssist(transcript, debounce_, stop, {});
    });
}

void LiveAssistService::startPeriodicTimer() {
    cancel(periodic_);
    waitForPeriodicCheck(periodic_.stop);
}

void LiveAssistService::waitForPeriodicCheck(std::stop_source stop) {
    if (stop.stop_requested()) return;
    periodic_.wait = scheduler_.after(periodicInterval, [this, stop] {
        if (stop.stop_requested() || !isActive_.get()) return;
        const std::string transcript = latestTranscript_;
        const double since = now() - lastCallTime_;
        if (transcript.empty() || since < periodicFloor) {
            waitForPeriodicCheck(stop);
            return;
        }
        wrenlyLog("[LiveAssist] Periodic trigger — " + fixed(since, "%.0f") + "s since last call");
        callLiveAssist(transcript, periodic_, stop, [this, stop] { waitForPeriodicCheck(stop); });
    });
}

void LiveAssistService::callLiveAssist(std::string transcript, Lane& lane, std::stop_source stop, Done done) {
    if (!isActive_.get() || !apiClient_.isLoggedIn()) {
        if (done) done();
        return;
    }
    isLoading_ = true;
    lastError_ = std::nullopt;
    lastCallTime_ = now();
    lastTranscriptWordCount_ = liveAssistWordCount(transcript);

    std::string slice(unicode_text::lastCharacters(transcript, transcriptTailCharacters));
    std::optional<std::string> title;
    std::vector<std::string> participants;
    if (auto event = meetingManager_.detectedEvent()) {
        title = event->title;
        participants = event->participants;
    } else if (auto app = meetingManager_.detectedApp()) {
        title = *app + " Call";
    }
    wrenlyLog("[LiveAssist] Calling API with " + std::to_string(unicode_text::characterCount(slice)) +
              " chars, title=" + title.value_or("nil"));

    const auto started = scheduler_.clock().now();
    std::weak_ptr<LiveAssistService*> weak = self_;
    runner_->run([weak, api = &apiClient_, scheduler = &scheduler_, slice = std::move(slice), title = std::move(title),
                  participants = std::move(participants), transcript = std::move(transcript), &lane, stop, started,
                  done = std::move(done)](std::stop_token runnerStop) mutable {
        // The runner stops its jobs when the service goes; the request
        // listens to the lane alone, so pass that stop on.
        std::stop_source request = stop;
        std::stop_callback relay(runnerStop, [request]() mutable { request.request_stop(); });
        Outcome outcome;
        try {
            outcome.result = api->liveAssist(slice, title, participants, true, request.get_token());
        } catch (const std::exception& error) {
            outcome.error = error.what();
        } catch (...) {
            outcome.error = "Unknown error";
        }
        scheduler->post([weak, scheduler, outcome = std::move(outcome), transcript = std::move(transcript), &lane, stop,
                         started, done = std::move(done)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            const double duration = platform::Seconds(scheduler->clock().now() - started).count();
            if (outcome.result)
                (*self)->onAnswer(*outcome.result, duration, std::move(done));
            else
                (*self)->onFailure(outcome.error, std::move(transcript), lane, std::move(stop), std::move(done));
        });
    });
}

void LiveAssistService::onAnswer(const LiveAssistResult& result, double duration, Done done) {
    isLoading_ = false;
    consecutiveErrors_ = 0;
    const std::string seconds = fixed(duration, "%.1f");
    if (result.isActionable()) {
        auto items = items_.get();
        items.insert(items.begin(), LiveAssistItem(result.type, result.content, result.confidence, result.source,
                                                   scheduler_.clock().now()));
        if (items.size() > maximumItems) items.erase(items.begin() + maximumItems, items.end());
        items_ = std::move(items);
        wrenlyLog("[LiveAssist] Got [" + result.type + "] source=" + result.source +
                  " confidence=" + shortestDecimal(result.confidence) + " in " + seconds +
                  "s: " + std::string(unicode_text::firstCharacters(result.content, 100)));
    } else {
        wrenlyLog("[LiveAssist] Response idle (type=" + result.type +
                  ", confidence=" + shortestDecimal(result.confidence) + ") in " + seconds + "s");
    }
    if (done) done();
}

void LiveAssistService::onFailure(const std::string& description, std::string transcript, Lane& lane,
                                  std::stop_source stop, Done done) {
    isLoading_ = false;
    ++consecutiveErrors_;
    lastError_ = description;
    wrenlyLog("[LiveAssist] ERROR (" + std::to_string(consecutiveErrors_) + "x): " + description);
    if (consecutiveErrors_ > maximumConsecutiveRetries) {
        if (done) done();
        return;
    }
    wrenlyLog("[LiveAssist] Scheduling retry in 3s");
    // A cancelled lane's wait ends at once, without the retry.
    if (stop.stop_requested()) {
        if (done) done();
        return;
    }
    lane.wait = scheduler_.after(
        retryDelay, [this, transcript = std::move(transcript), &lane, stop, done = std::move(done)]() mutable {
            if (stop.stop_requested() || !isActive_.get()) {
                if (done) done();
                return;
            }
            callLiveAssist(std::move(transcript), lane, std::move(stop), std::move(done));
        });
}

void LiveAssistService::dismissItem(const platform::Uuid& id) {
    auto items = items_.get();
    std::erase_if(items, [&id](const LiveAssistItem& item) { return item.id == id; });
    items_ = std::move(items);
}

void LiveAssistService::clearItems() {
    items_ = std::vector<LiveAssistItem>();
    lastTranscriptWordCount_ = 0;
    lastCallTime_ = distantPast;
}

void LiveAssistService::cancel(Lane& lane) {
    lane.stop.request_stop();
    lane.wait.cancel();
    lane.stop = std::stop_source();
}

double LiveAssistService::now() const {
    return platform::Seconds(scheduler_.clock().now().time_since_epoch()).count();
}

}  // namespace rilo
