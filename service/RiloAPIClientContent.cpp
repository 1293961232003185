// The endpoints that work on the user's content: dictation polish, Ask mode
// and screenshot analysis; live assist, meeting notes and scorecards; the
// notes library, cloud dictionary, knowledge base and dashboard.
#include <cmath>

#include "core/RiloError.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/PlatformLog.h"
#include "service/AnswerHandling.h"
#include "service/RiloAPIClient.h"

namespace rilo {

using nlohmann::json;

namespace {

// Returns the string under `resultKey` of a 200 answer; otherwise throws.
std::string stringResult(long status, const std::string& body, const char* resultKey, const char* fixedText,
                         std::span<const std::string> secrets) {
    const auto object = answers::requireObject(body);
    if (status == 200)
        if (auto result = stringMember(object, resultKey)) return *result;
    answers::fail(status, object, fixedText, secrets);
}

}  // namespace

// --- Dictation -------------------------------------------------------------

std::string RiloAPIClient::polish(const std::string& text, const std::string& context,
                                  const std::vector<std::string>& customWords, std::stop_token stop) {
    const auto answer =
        post("/api/polish", json{{"text", text}, {"context", context}, {"customWords", customWords}}, true, stop);
    return stringResult(answer.status, answer.data, "polished", "Polish failed", sessionSecrets());
}

std::string RiloAPIClient::askTransform(const std::string& selectedText, const std::string& voiceCommand,
                                        const std::string& context, std::stop_token stop) {
    const auto answer =
        post("/api/ask", json{{"text", selectedText}, {"command", voiceCommand}, {"context", context}}, true, stop);
    return stringResult(answer.status, answer.data, "result", "Ask failed", sessionSecrets());
}

std::string RiloAPIClient::analyzeImage(const std::string& base64Image, const std::optional<std::string>& voiceCommand,
                                        std::stop_token stop) {
    const json body{{"image", base64Image},
                    {"command", voiceCommand.value_or("Describe what you see in this screenshot.")}};
    const auto answer = post("/api/analyze-image", body, true, stop);
    return stringResult(answer.status, answer.data, "result", "Image analysis failed", sessionSecrets());
}

// --- Meetings --------------------------------------------------------------

std::string RiloAPIClient::fetchDeepgramToken(std::stop_token stop) {
    auto request = makeRequest("POST", "/api/deepgram/token", 60);
    request.headers.emplace_back("Content-Type", "application/json");
    if (auto token = session_.authToken()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = "{}";
    const auto answer = send(request, stop);
    if (answer.status != 200) throw RiloError::polishFailed("Deepgram token request failed");
    const auto body = platform::parseJson(answer.data);  // a body that is not JSON throws the reader's own error
    if (auto token = stringMember(body, "token")) return *token;
    throw RiloError::polishFailed("Invalid Deepgram token response");
}

LiveAssistResult RiloAPIClient::liveAssist(const std::string& transcript,
                                           const std::optional<std::string>& meetingTitle,
                                           const std::vector<std::string>& participants, bool allowWebSearch,
                                           std::stop_token stop) {
    json body{{"transcript", transcript}, {"allowWebSearch", allowWebSearch}};
    if (meetingTitle) body["meetingTitle"] = *meetingTitle;
    if (!participants.empty()) body["participants"] = participants;
    const auto answer = post("/api/live-assist", body, true, stop);
    const auto object = answers::requireObject(answer.data);
    if (answer.status != 200) answers::fail(answer.status, object, "Live assist failed", sessionSecrets());
    return object.get<LiveAssistResult>();
}

std::optional<std::string> RiloAPIClient::createdIdentifier(const Answer& answer) const {
    if (answer.status != 201) return std::nullopt;
    const auto object = answers::object(answer.data);
    return object ? stringMember(*object, "id") : std::nullopt;
}

NoteCreation RiloAPIClient::createNote(const std::string& title, const std::optional<std::string>& rawNotes,
                                       const std::vector<std::string>& participants,
                                       std::optional<double> durationSeconds,
                                       const std::optional<std::string>& meetingApp,
                                       const std::optional<std::vector<json>>& segments, std::stop_token stop) {
    json body{{"title", title}};
    if (rawNotes) body["rawNotes"] = *rawNotes;
    if (!participants.empty()) body["participants"] = participants;
    // A duration that is no whole number of seconds after truncation is left out.
    if (durationSeconds && std::isfinite(*durationSeconds) && std::fabs(*durationSeconds) < 9.2e18)
        body["durationSeconds"] = static_cast<long long>(std::trunc(*durationSeconds));
    if (meetingApp) body["meetingApp"] = *meetingApp;
    if (segments) body["segments"] = json(*segments);
    const auto answer = post("/api/notes", body, true, stop);
    return NoteCreation{createdIdentifier(answer), answer.status};
}

void RiloAPIClient::generateScorecard(const std::string& noteId, std::stop_token stop) {
    const auto answer =
        post("/api/notes/" + platform::percentEncodePathSegment(noteId) + "/scorecard", json::object(), true, stop);
    if (answer.status != 200) throw RiloAPIError::serverError(answer.status, "Scorecard generation failed");
}

// --- Notes library, dictionary, knowledge, dashboard -------------------------

// A list the service answered with but that cannot be read still comes back
// empty; the warning tells a broken answer from an empty library.
template <typename Record>
std::vector<Record> RiloAPIClient::readList(const std::string& path, const char* listKey, std::stop_token stop) {
    const auto answer = get(path, stop);
    if (answer.status != 200) return {};
    auto undecodable = [&](const std::string& reason) {
        warn("[RiloAPIClient] The list at " + path + " could not be decoded (" + reason + "); reading it as empty");
        return std::vector<Record>{};
    };
    const auto object = answers::object(answer.data);
    if (!object) return undecodable("the answer is no JSON object, or nests too deeply");
    const auto it = object->find(listKey);
    if (it == object->end() || !it->is_array())
        return undecodable(std::string("\"") + listKey + "\" is missing or not an array");
    std::vector<Record> records;
    for (const auto& element : *it) {
        if (!element.is_object()) return undecodable(std::string("an element of \"") + listKey + "\" is not an object");
        records.push_back(element.get<Record>());
    }
    return records;
}

void RiloAPIClient::warn(const std::string& text) const {
    if (warn_)
        warn_(text);
    else
        platform::systemLog("ai.getwrenly.wrenly", "API", platform::LogLevel::warning, text);
}

void RiloAPIClient::deleteAt(const std::string& path, const char* failureText, std::stop_token stop) {
    const auto answer = deleteRequest(path, stop);
    if (answer.status >= 200 && answer.status < 300) return;
    const auto object = answers::object(answer.data);
    answers::fail(answer.status, object.value_or(json::object()), failureText, sessionSecrets());
}

std::vector<NoteItem> RiloAPIClient::fetchNotes(std::stop_token stop) {
    return readList<NoteItem>("/api/notes", "notes", stop);
}

void RiloAPIClient::deleteNote(const std::string& id, std::stop_token stop) {
    deleteAt("/api/notes/" + platform::percentEncodePathSegment(id), "Failed to delete note", stop);
}

std::vector<DictionaryItem> RiloAPIClient::fetchDictionary(std::stop_token stop) {
    return readList<DictionaryItem>("/api/dictionary", "items", stop);
}

std::optional<std::string> RiloAPIClient::addDictionaryItem(const std::string& label,
                                                            const std::optional<std::string>& value,
                                                            const std::string& category, std::stop_token stop) {
    json body{{"label", label}, {"category", category}};
    if (value) body["value"] = *value;
    return createdIdentifier(post("/api/dictionary", body, true, stop));
}

void RiloAPIClient::deleteDictionaryItem(const std::string& id, std::stop_token stop) {
    deleteAt("/api/dictionary?id=" + platform::percentEncodePathSegment(id), "Failed to delete dictionary item", stop);
}

std::vector<KnowledgeDoc> RiloAPIClient::fetchKnowledge(std::stop_token stop) {
    return readList<KnowledgeDoc>("/api/knowledge", "docs", stop);
}

std::optional<std::string> RiloAPIClient::addKnowledge(const std::string& title,
                                                       const std::optional<std::string>& content,
                                                       const std::optional<std::string>& sourceUrl,
                                                       std::stop_token stop) {
    json body{{"title", title}};
    if (content) body["content"] = *content;
    if (sourceUrl) body["sourceUrl"] = *sourceUrl;
    return createdIdentifier(post("/api/knowledge", body, true, stop));
}

void RiloAPIClient::deleteKnowledge(const std::string& id, std::stop_token stop) {
    deleteAt("/api/knowledge?id=" + platform::percentEncodePathSegment(id), "Failed to delete knowledge document",
             stop);
}

DashboardData RiloAPIClient::fetchDashboard(std::stop_token stop) {
    return DashboardData{readList<NoteItem>("/api/dashboard", "recentNotes", stop)};
}

}  // namespace rilo
