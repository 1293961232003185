// The home page's decisions, apart from its widgets: the greeting, the three
// statistics, which banner each slot shows, which rows the two lists show,
// and the recent notes, fetched once per page from the web service.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/TaskRunner.h"
#include "core/DictationEntry.h"
#include "core/DictationStats.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIRecords.h"

namespace rilo {

// "Welcome back, " and the first word of the name (the whole stored text
// when it has no word, "there" when there is no name), then ".".
[[nodiscard]] std::string greeting(const std::optional<std::string>& userName);

struct StatPillContent {
    std::string icon;
    std::string value;
    std::string label;
    bool operator==(const StatPillContent&) const = default;
};

// The streak, the total words and the speed, in the order shown.
[[nodiscard]] std::array<StatPillContent, 3> statPills(const DictationStats& stats);

// A missing microphone is named before missing Accessibility.
enum class PermissionBanner { none, microphone, accessibility };
[[nodiscard]] PermissionBanner permissionBannerFor(bool hasMicrophone, bool hasAccessibility);

// An error text is shown before the engine's set-up status.
enum class StatusBanner { none, alert, loading };
[[nodiscard]] StatusBanner statusBannerFor(const std::optional<std::string>& errorMessage, bool isModelLoaded);

// Each list of the page shows at most this many rows.
inline constexpr std::size_t recentRowLimit = 5;

struct NoteRowContent {
    std::string title;
    std::optional<std::string> participant;  // only when the note names one
    bool operator==(const NoteRowContent&) const = default;
};

// The first rows of the service's answer, in the order received.
[[nodiscard]] std::vector<NoteRowContent> recentNoteRows(const std::vector<NoteItem>& notes);
// The newest entries of the history (which is kept newest first).
[[nodiscard]] std::vector<DictationEntry> recentDictationRows(const std::vector<DictationEntry>& history);
// Rows of a list are separated by dividers: one fewer than the rows.
[[nodiscard]] constexpr std::size_t dividersBetween(std::size_t rows) {
    return rows == 0 ? 0 : rows - 1;
}

// The recent notes of one home page. The dashboard is asked for once per page
// while signed in (an appearance while signed out tries again next time); the
// request runs on the runner and its answer comes back on the main thread,
// where it is dropped when the page has gone. A failed request leaves the
// list as it was and is not retried.
class RecentNotesLoader {
public:
    using Fetch = std::function<DashboardData(std::stop_token)>;

    RecentNotesLoader(std::function<bool()> isLoggedIn, Fetch fetchDashboard, TaskRunner& runner,
                      platform::Scheduler& mainScheduler);
    RecentNotesLoader(const RecentNotesLoader&) = delete;
    RecentNotesLoader& operator=(const RecentNotesLoader&) = delete;

    // Run on every appearance of the page.
    void loadData();
    [[nodiscard]] bool loaded() const { return loaded_; }

    platform::Published<std::vector<NoteItem>> recentNotes{std::vector<NoteItem>()};

private:
    std::function<bool()> isLoggedIn_;
    Fetch fetchDashboard_;
    TaskRunner& runner_;
    platform::Scheduler& mainScheduler_;
    bool loaded_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the page
};

}  // namespace rilo
