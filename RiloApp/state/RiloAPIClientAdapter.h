// Puts the shared web-service client behind the port the application state
// uses. The client is shared with the rest of the application.
#pragma once

#include "RiloApp/state/WebServicePort.h"
#include "platform/net/Http.h"
#include "service/DirectServiceRequest.h"
#include "service/RiloAPIClient.h"

namespace rilo {

class RiloAPIClientAdapter final : public WebServicePort {
public:
    explicit RiloAPIClientAdapter(RiloAPIClient& client) : client_(client) {}

    bool isLoggedIn() override { return client_.isLoggedIn(); }
    void sendDeviceHeartbeat(std::stop_token stop) override { client_.sendDeviceHeartbeat(stop); }
    std::string polish(const std::string& text, const std::string& context, const std::vector<std::string>& customWords,
                       std::stop_token stop) override {
        return client_.polish(text, context, customWords, stop);
    }
    std::string askTransform(const std::string& selectedText, const std::string& voiceCommand,
                             const std::string& context, std::stop_token stop) override {
        return client_.askTransform(selectedText, voiceCommand, context, stop);
    }
    std::string analyzeImage(const std::string& base64Image, const std::optional<std::string>& voiceCommand,
                             std::stop_token stop) override {
        return client_.analyzeImage(base64Image, voiceCommand, stop);
    }
    LiveAssistResult liveAssist(const std::string& transcript, const std::optional<std::string>& meetingTitle,
                                const std::vector<std::string>& participants, bool allowWebSearch,
                                std::stop_token stop) override {
        return client_.liveAssist(transcript, meetingTitle, participants, allowWebSearch, stop);
    }
    NoteCreation createNote(const std::string& title, const std::optional<std::string>& rawNotes,
                            const std::vector<std::string>& participants, std::optional<double> durationSeconds,
                            const std::optional<std::string>& meetingApp,
                            const std::optional<std::vector<nlohmann::json>>& segments, std::stop_token stop) override {
        return client_.createNote(title, rawNotes, participants, durationSeconds, meetingApp, segments, stop);
    }
    void generateScorecard(const std::string& noteId, std::stop_token stop) override {
        client_.generateScorecard(noteId, stop);
    }
    // Built here rather than by the client: one plain POST, no refresh, no resend.
    void requestNoteSummary(const std::string& noteId, std::stop_token stop) override {
        if (auto request = directServicePost(client_, notePath(noteId, "summarize"), std::string("{}")))
            (void)platform::performRequest(*request, stop);
    }

    [[nodiscard]] RiloAPIClient& client() { return client_; }

private:
    RiloAPIClient& client_;
};

}  // namespace rilo
