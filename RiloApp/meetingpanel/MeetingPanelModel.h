// What the meeting panel's toolbar shows, without Qt: the running time, the
// four flickering level bars and the look of the expand control; and the one
// place where the meeting manager's publications, from whichever thread made
// them, reach the main thread: bursts of them (levels change with every audio
// buffer) are merged into one `revision` bump there, after which the views
// read the manager afresh, the live timeline included.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class MeetingManagerProtocol;

class MeetingPanelModel {
public:
    // Uniform numbers from 0 to 1 inclusive.
    using RandomSource = std::function<double()>;
    static constexpr int levelBarCount = 4;
    static constexpr double levelBarBase = 3;
    static constexpr double levelBarRange = 12;

    // A source of its own when `random` is empty. The references must outlive
    // the model.
    MeetingPanelModel(MeetingManagerProtocol& meetingManager, platform::Scheduler& mainScheduler,
                      RandomSource random = {});
    ~MeetingPanelModel();
    MeetingPanelModel(const MeetingPanelModel&) = delete;
    MeetingPanelModel& operator=(const MeetingPanelModel&) = delete;

    [[nodiscard]] MeetingManagerProtocol& meetingManager() const { return meetingManager_; }
    // Bumped on the main thread after the meeting manager published.
    platform::Published<std::uint64_t> revision{0};

    // "mm:ss" of the running recording, the minutes never wrapped into hours.
    [[nodiscard]] std::string formattedDuration() const;
    // The larger of the two sides' levels.
    [[nodiscard]] double level() const;
    // The four bars' heights for one drawing, each with a fresh random number.
    [[nodiscard]] std::array<double, levelBarCount> levelBarHeights() const;

    [[nodiscard]] static std::string formattedDuration(double seconds);
    [[nodiscard]] static double levelBarHeight(double level, double random);
    // The expand control's background: brighter while the tabs are shown.
    [[nodiscard]] static double assistantControlOpacity(bool expanded) { return expanded ? 0.22 : 0.12; }

private:
    struct Hop;

    MeetingManagerProtocol& meetingManager_;
    RandomSource random_;
    std::shared_ptr<Hop> hop_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
