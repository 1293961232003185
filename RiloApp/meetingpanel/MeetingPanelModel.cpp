// The toolbar's values and the hop of the meeting manager's publications to
// the main thread.
#include "RiloApp/meetingpanel/MeetingPanelModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>

#include "RiloApp/state/MeetingManagerProtocol.h"

namespace rilo {

namespace {

MeetingPanelModel::RandomSource ownRandomSource() {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] {
        std::uniform_real_distribution<double> uniform(0.0, std::nextafter(1.0, 2.0));
        return uniform(*engine);
    };
}

}  // namespace

// Shared with the subscriptions, which may outlive the model by one call on
// another thread: they touch only this.
struct MeetingPanelModel::Hop {
    platform::Scheduler& scheduler;
    std::atomic<bool> pending{false};
    std::function<void()> deliver;  // set and run on the main thread only

    explicit Hop(platform::Scheduler& mainScheduler) : scheduler(mainScheduler) {}

    static void request(const std::weak_ptr<Hop>& weak) {
        const auto hop = weak.lock();
        if (!hop || hop->pending.exchange(true)) return;
        hop->scheduler.post([weak] {
            const auto alive = weak.lock();
            if (!alive) return;
            alive->pending = false;
            if (alive->deliver) alive->deliver();
        });
    }
};

MeetingPanelModel::MeetingPanelModel(MeetingManagerProtocol& meetingManager, platform::Scheduler& mainScheduler,
                                     RandomSource random)
    : meetingManager_(meetingManager),
      random_(random ? std::move(random) : ownRandomSource()),
      hop_(std::make_shared<Hop>(mainScheduler)) {
    hop_->deliver = [this] { revision = revision.get() + 1; };
    std::weak_ptr<Hop> weak = hop_;
    subscriptions_ = meetingManager_.observeChanges([weak] { Hop::request(weak); });
    // The timeline publishes nothing of its own: each change of it is
    // followed by a new live transcript text.
    subscriptions_.push_back(
        meetingManager_.liveTranscript().subscribe([weak](const std::string&) { Hop::request(weak); }));
}

MeetingPanelModel::~MeetingPanelModel() {
    subscriptions_.clear();
    hop_->deliver = nullptr;
}

std::string MeetingPanelModel::formattedDuration() const {
    return formattedDuration(meetingManager_.recordingDuration());
}

double MeetingPanelModel::level() const {
    return std::max(meetingManager_.micAudioLevel(), meetingManager_.systemAudioLevel());
}

std::array<double, MeetingPanelModel::levelBarCount> MeetingPanelModel::levelBarHeights() const {
    std::array<double, levelBarCount> heights{};
    const double current = level();
    for (double& height : heights) height = levelBarHeight(current, random_());
    return heights;
}

std::string MeetingPanelModel::formattedDuration(double seconds) {
    // Converting a non-finite or out-of-range double to an integer is undefined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= static_cast<double>(std::numeric_limits<long long>::max()))
        seconds = 0;
    const auto whole = static_cast<long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

double MeetingPanelModel::levelBarHeight(double level, double random) {
    return levelBarBase + levelBarRange * level * random;
}

}  // namespace rilo
