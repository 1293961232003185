// Loads, search, create and delete of the notes page.
#include "RiloApp/main/NotesModel.h"

#include "core/DebugLog.h"
#include "core/UnicodeText.h"

namespace rilo {

std::vector<NoteItem> notesMatching(const std::vector<NoteItem>& notes, const std::string& query) {
    if (query.empty()) return notes;
    const std::string needle = unicode_text::lowercased(query);
    std::vector<NoteItem> matching;
    for (const auto& note : notes)
        if (unicode_text::lowercased(note.title).find(needle) != std::string::npos) matching.push_back(note);
    return matching;
}

NotesModel::NotesModel(RiloAPIClient& apiClient, platform::Published<AppState::Phase>& phase, TaskRunner& runner,
                       platform::Scheduler& mainScheduler)
    : apiClient_(apiClient), phase_(phase), runner_(runner), mainScheduler_(mainScheduler) {}

void NotesModel::appear() {
    loadNotes();
    if (!phaseWatch_.active()) followPhase();
}

void NotesModel::followPhase() {
    // The phase the page finds on screen is not a change; the first call is.
    phaseWatch_ = phase_.subscribe([this, weakAlive = std::weak_ptr<int>(alive_)](AppState::Phase value) {
        mainScheduler_.post([this, weakAlive, value] {
            if (!weakAlive.lock()) return;
            const bool becameIdle =
                lastPhase_ && *lastPhase_ != AppState::Phase::idle && value == AppState::Phase::idle;
            lastPhase_ = value;
            if (becameIdle && !loading.get()) loadNotes();
        });
    });
}

void NotesModel::loadNotes() {
    if (!apiClient_.isLoggedIn()) {
        loading = false;
        return;
    }
    const std::uint64_t number = ++loadsStarted_;
    runner_.run([client = &apiClient_, scheduler = &mainScheduler_, weakAlive = std::weak_ptr<int>(alive_), number,
                 this](std::stop_token stop) {
        std::vector<NoteItem> fetched;
        std::optional<std::string> failure;
        try {
            fetched = client->fetchNotes(stop);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "Unknown error";
        }
        scheduler->post(
            [weakAlive, this, number, fetched = std::move(fetched), failure = std::move(failure)]() mutable {
                if (!weakAlive.lock()) return;
                if (failure) wrenlyLog("[Wrenly] NotesContent: fetchNotes failed \u2014 " + *failure);
                if (number > loadShown_) {
                    loadShown_ = number;
                    notes = failure ? std::vector<NoteItem>() : std::move(fetched);
                }
                if (loading.get()) loading = false;
            });
    });
}

void NotesModel::createNote() {
    const std::string title = newTitle.get();
    if (title.empty()) return;
    newTitle = std::string();
    showCreate = false;
    changeThenReload([title](RiloAPIClient& client, std::stop_token stop) {
        (void)client.createNote(title, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt, stop);
    });
}

void NotesModel::deleteNote(const std::string& id) {
    changeThenReload([id](RiloAPIClient& client, std::stop_token stop) { client.deleteNote(id, stop); });
}

void NotesModel::changeThenReload(std::function<void(RiloAPIClient&, std::stop_token)> request) {
    runner_.run([client = &apiClient_, scheduler = &mainScheduler_, weakAlive = std::weak_ptr<int>(alive_),
                 request = std::move(request), this](std::stop_token stop) {
        try {
            request(*client, stop);
        } catch (...) {
            // The reload shows what the service actually holds.
        }
        scheduler->post([weakAlive, this] {
            if (weakAlive.lock()) loadNotes();
        });
    });
}

}  // namespace rilo
