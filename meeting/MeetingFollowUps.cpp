// The meeting manager's requests to the web service about a meeting: the
// summary of a note, its indexing into the knowledge base and a brief before
// a calendar meeting. Each is one plain POST (no token refresh, no resend)
// made off the main thread; the note and event are read, and the summary
// stored, on the main thread.
#include <nlohmann/json.hpp>

#include "meeting/MeetingManager.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/net/Http.h"
#include "service/DirectServiceRequest.h"

namespace rilo {

namespace {

using nlohmann::json;

struct SummaryAnswer {
    std::optional<std::string> summary;
    std::optional<std::vector<std::string>> actionItems;
    std::optional<std::string> failure;  // for the log, when it is worth a line
};

// The "summary" text of a 200 answer whose body is a JSON object, with
// "actionItems" only when it is an array of texts.
SummaryAnswer readSummary(const platform::HttpResponse& response) {
    SummaryAnswer answer;
    if (response.statusCode != 200) return answer;
    const json body = platform::parseJsonOrDiscarded(response.body);
    if (!body.is_object()) return answer;
    const auto summary = body.find("summary");
    if (summary == body.end() || !summary->is_string()) return answer;
    answer.summary = summary->get<std::string>();
    const auto items = body.find("actionItems");
    if (items != body.end() && items->is_array()) {
        std::vector<std::string> texts;
        for (const auto& item : *items) {
            if (!item.is_string()) return answer;
            texts.push_back(item.get<std::string>());
        }
        answer.actionItems = std::move(texts);
    }
    return answer;
}

std::string statusLine(long status) {
    return "HTTP status " + std::to_string(status);
}

}  // namespace

template <typename Result>
void MeetingManager::followUp(std::function<Result(std::stop_token)> request, std::function<void(Result)> then) {
    std::weak_ptr<MeetingManager*> weak = self_;
    platform::Scheduler* scheduler = &scheduler_;
    auto job = [weak, scheduler, request = std::move(request), then = std::move(then)](std::stop_token stop) mutable {
        auto result = std::make_shared<Result>(request(stop));
        scheduler->post([weak, then = std::move(then), result] {
            if (auto self = weak.lock(); self && *self) then(std::move(*result));
        });
    };
    runner_->run(std::move(job));
}

void MeetingManager::generateSummary(const std::string& noteId, RiloAPIClient& apiClient, TextCompletion completion) {
    if (!completion) completion = [](std::optional<std::string>) {};
    const auto note = currentNote.get();
    if (!note || note->transcript.empty()) {
        completion(std::nullopt);
        return;
    }
    followUp<SummaryAnswer>(
        [note, noteId, client = &apiClient](std::stop_token stop) {
            SummaryAnswer answer;
            try {
                json segments = json::array();
                for (const auto& segment : note->segments)
                    segments.push_back({{"speaker", segment.speaker},
                                        {"content", segment.content},
                                        {"timestampSeconds", segment.timestampSeconds}});
                auto upload = directServicePost(*client, notePath(noteId, "transcript"),
                                                json{{"segments", std::move(segments)}}.dump());
                if (!upload) return answer;
                try {
                    (void)platform::performRequest(*upload, stop);
                } catch (const platform::NetError&) {
                    // The summary is asked for whether or not the upload arrived.
                }
                auto summarize = directServicePost(*client, notePath(noteId, "summarize"), std::string("{}"));
                if (!summarize) return answer;
                return readSummary(platform::performRequest(*summarize, stop));
            } catch (const std::exception& failure) {
                answer.failure = failure.what();
                return answer;
            }
        },
        [this, note, completion = std::move(completion)](SummaryAnswer answer) {
            if (answer.failure) systemLog_(platform::LogLevel::error, "Summary generation failed: " + *answer.failure);
            if (!answer.summary) {
                completion(std::nullopt);
                return;
            }
            // A newer meeting's note is not overwritten by an older one's summary.
            if (const auto current = currentNote.get(); current && current->id == note->id) {
                auto updated = std::make_shared<MeetingNote>(*note);
                updated->summary = answer.summary;
                updated->actionItems = std::move(answer.actionItems);
                currentNote = std::shared_ptr<const MeetingNote>(std::move(updated));
            }
            completion(answer.summary);
        });
}

void MeetingManager::indexToKnowledgeBase(const std::string& noteId, RiloAPIClient& apiClient,
                                          std::function<void()> completion) {
    struct Outcome {
        bool sent = false;
        bool indexed = false;
        std::string failure;
    };
    followUp<Outcome>(
        [noteId, client = &apiClient](std::stop_token stop) {
            Outcome outcome;
            try {
                auto request = directServicePost(*client, notePath(noteId, "index"), std::nullopt);
                if (!request) return outcome;
                outcome.sent = true;
                const auto response = platform::performRequest(*request, stop);
                outcome.indexed = response.statusCode >= 200 && response.statusCode < 300;
                if (!outcome.indexed) outcome.failure = statusLine(response.statusCode);
            } catch (const std::exception& failure) {
                outcome.sent = true;
                outcome.failure = failure.what();
            }
            return outcome;
        },
        [this, completion = std::move(completion)](Outcome outcome) {
            if (outcome.indexed)
                systemLog_(platform::LogLevel::info, "Note indexed to knowledge base");
            else if (outcome.sent)
                systemLog_(platform::LogLevel::error, "Failed to index note: " + outcome.failure);
            if (completion) completion();
        });
}

void MeetingManager::getMeetingPrep(RiloAPIClient& apiClient, TextCompletion completion) {
    if (!completion) completion = [](std::optional<std::string>) {};
    const auto event = detectedEvent.get();
    if (!event) {
        completion(std::nullopt);
        return;
    }
    std::string participants;
    for (std::size_t i = 0; i < event->participants.size(); ++i) {
        if (i > 0) participants += ", ";
        participants += event->participants[i];
    }
    const std::string message = "Prepare a brief for my upcoming meeting '" + event->title + "' with " + participants +
                                ". Include relevant context from past meetings with these participants and any "
                                "related knowledge base items. Keep it concise.";
    struct Outcome {
        std::optional<std::string> reply;
        std::optional<std::string> failure;
    };
    followUp<Outcome>(
        [message, client = &apiClient](std::stop_token stop) {
            Outcome outcome;
            try {
                auto request = directServicePost(
                    *client, "/api/chat", json{{"message", message}, {"conversationHistory", json::array()}}.dump());
                if (!request) return outcome;
                const auto response = platform::performRequest(*request, stop);
                if (response.statusCode != 200) return outcome;
                const json body = platform::parseJsonOrDiscarded(response.body);
                if (!body.is_object()) return outcome;
                const auto reply = body.find("reply");
                if (reply != body.end() && reply->is_string()) outcome.reply = reply->get<std::string>();
            } catch (const std::exception& failure) {
                outcome.failure = failure.what();
            }
            return outcome;
        },
        [this, completion = std::move(completion)](Outcome outcome) {
            if (outcome.failure) systemLog_(platform::LogLevel::error, "Meeting prep failed: " + *outcome.failure);
            completion(std::move(outcome.reply));
        });
}

}  // namespace rilo
