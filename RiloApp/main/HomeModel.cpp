// Greeting, statistics, banner choice, shown rows and the notes fetch.
#include "RiloApp/main/HomeModel.h"

#include <algorithm>
#include <cstdio>

namespace rilo {

std::string greeting(const std::optional<std::string>& userName) {
    std::string name = "there";
    if (userName) {
        name = *userName;  // kept whole when it holds no word
        const auto start = userName->find_first_not_of(' ');
        if (start != std::string::npos) name = userName->substr(start, userName->find(' ', start) - start);
    }
    return "Welcome back, " + name + ".";
}

std::array<StatPillContent, 3> statPills(const DictationStats& stats) {
    std::string words = std::to_string(stats.totalWords);
    if (stats.totalWords > 999) {
        char thousands[32];
        std::snprintf(thousands, sizeof thousands, "%.1fk", static_cast<double>(stats.totalWords) / 1000.0);
        words = thousands;
    }
    return {{{"flame.fill", std::to_string(stats.streakDays), stats.streakDays == 1 ? "day" : "days"},
             {"pencil.line", words, "words"},
             {"gauge.medium", std::to_string(stats.averageWPM), "WPM"}}};
}

PermissionBanner permissionBannerFor(bool hasMicrophone, bool hasAccessibility) {
    if (!hasMicrophone) return PermissionBanner::microphone;
    if (!hasAccessibility) return PermissionBanner::accessibility;
    return PermissionBanner::none;
}

StatusBanner statusBannerFor(const std::optional<std::string>& errorMessage, bool isModelLoaded) {
    if (errorMessage) return StatusBanner::alert;
    if (!isModelLoaded) return StatusBanner::loading;
    return StatusBanner::none;
}

std::vector<NoteRowContent> recentNoteRows(const std::vector<NoteItem>& notes) {
    std::vector<NoteRowContent> rows;
    for (const auto& note : notes) {
        if (rows.size() == recentRowLimit) break;
        rows.push_back({note.title, note.participant.empty() ? std::nullopt : std::optional(note.participant)});
    }
    return rows;
}

std::vector<DictationEntry> recentDictationRows(const std::vector<DictationEntry>& history) {
    const auto count = std::min(history.size(), recentRowLimit);
    return {history.begin(), history.begin() + static_cast<std::ptrdiff_t>(count)};
}

RecentNotesLoader::RecentNotesLoader(std::function<bool()> isLoggedIn, Fetch fetchDashboard, TaskRunner& runner,
                                     platform::Scheduler& mainScheduler)
    : isLoggedIn_(std::move(isLoggedIn)),
      fetchDashboard_(std::move(fetchDashboard)),
      runner_(runner),
      mainScheduler_(mainScheduler) {}

void RecentNotesLoader::loadData() {
    if (loaded_ || !isLoggedIn_()) return;
    loaded_ = true;
    runner_.run([fetch = fetchDashboard_, scheduler = &mainScheduler_, weakAlive = std::weak_ptr<int>(alive_),
                 this](std::stop_token stop) {
        std::optional<DashboardData> answer;
        try {
            answer = fetch(stop);
        } catch (...) {
            return;  // the page keeps what it shows and does not ask again
        }
        scheduler->post([weakAlive, this, notes = std::move(answer->recentNotes)]() mutable {
            if (weakAlive.lock()) recentNotes = std::move(notes);
        });
    });
}

}  // namespace rilo
