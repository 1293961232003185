// The notes page's state and rules, apart from its widgets: the list of the
// web service's notes, the search over their titles, the create row, and the
// loads after appearing, after each change and on every return to idle.
//
// Requests run on the runner and their answers come back through the main
// thread's scheduler, where they are dropped once the page has gone. Loads
// may overlap; each is numbered and an answer older than the list shown is
// dropped, so a load started before a delete cannot bring the note back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/state/AppState.h"
#include "core/TaskRunner.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIClient.h"

namespace rilo {

// The notes whose title contains `query`, both sides fully lower-cased, in
// their order; all of them when the query is empty. The query is not trimmed.
[[nodiscard]] std::vector<NoteItem> notesMatching(const std::vector<NoteItem>& notes, const std::string& query);

class NotesModel {
public:
    NotesModel(RiloAPIClient& apiClient, platform::Published<AppState::Phase>& phase, TaskRunner& runner,
               platform::Scheduler& mainScheduler);
    NotesModel(const NotesModel&) = delete;
    NotesModel& operator=(const NotesModel&) = delete;

    // Run when the page comes on screen: the first load, and from then on a
    // load whenever the phase changes to idle after the first load ended.
    void appear();
    void loadNotes();
    // Sends the typed title alone, empties the field, hides the row, then
    // reloads; nothing when no title is typed.
    void createNote();
    // Deletes the note without asking, then reloads.
    void deleteNote(const std::string& id);

    void toggleCreate() { showCreate = !showCreate.get(); }
    [[nodiscard]] std::vector<NoteItem> filtered() const { return notesMatching(notes.get(), query.get()); }

    platform::Published<std::vector<NoteItem>> notes{std::vector<NoteItem>()};
    platform::Published<bool> loading{true};  // until the first load ends, whatever its outcome
    platform::Published<std::string> query{std::string()};
    platform::Published<bool> showCreate{false};
    platform::Published<std::string> newTitle{std::string()};

private:
    // Runs `request` on the runner and then a reload on the main thread.
    void changeThenReload(std::function<void(RiloAPIClient&, std::stop_token)> request);
    void followPhase();

    RiloAPIClient& apiClient_;
    platform::Published<AppState::Phase>& phase_;
    TaskRunner& runner_;
    platform::Scheduler& mainScheduler_;
    std::uint64_t loadsStarted_ = 0;
    std::uint64_t loadShown_ = 0;
    std::optional<AppState::Phase> lastPhase_;
    platform::Subscription phaseWatch_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the page
};

}  // namespace rilo
