// The maker's web service as the application state uses it: whether a session
// exists, the device heartbeat, the polish, ask, image-analysis and
// live-assist endpoints, and the upload of a finished meeting's note.
// RiloAPIClientAdapter puts the shared client behind it. The endpoint calls
// block on the network and are made from worker threads; they throw the
// client's errors, whose text is what the user sees.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "service/RiloAPIRecords.h"

namespace rilo {

class WebServicePort {
public:
    virtual ~WebServicePort() = default;
    // An access token is stored, whatever its expiry.
    [[nodiscard]] virtual bool isLoggedIn() = 0;
    // Never throws.
    virtual void sendDeviceHeartbeat(std::stop_token stop) = 0;
    [[nodiscard]] virtual std::string polish(const std::string& text, const std::string& context,
                                             const std::vector<std::string>& customWords, std::stop_token stop) = 0;
    [[nodiscard]] virtual std::string askTransform(const std::string& selectedText, const std::string& voiceCommand,
                                                   const std::string& context, std::stop_token stop) = 0;
    [[nodiscard]] virtual std::string analyzeImage(const std::string& base64Image,
                                                   const std::optional<std::string>& voiceCommand,
                                                   std::stop_token stop) = 0;
    // A stop aborts the request at once; it then throws.
    [[nodiscard]] virtual LiveAssistResult liveAssist(const std::string& transcript,
                                                      const std::optional<std::string>& meetingTitle,
                                                      const std::vector<std::string>& participants, bool allowWebSearch,
                                                      std::stop_token stop) = 0;

    // --- Meeting notes -------------------------------------------------------
    // The new note's identifier, or none, and the status the service answered.
    [[nodiscard]] virtual NoteCreation createNote(const std::string& title, const std::optional<std::string>& rawNotes,
                                                  const std::vector<std::string>& participants,
                                                  std::optional<double> durationSeconds,
                                                  const std::optional<std::string>& meetingApp,
                                                  const std::optional<std::vector<nlohmann::json>>& segments,
                                                  std::stop_token stop) = 0;
    virtual void generateScorecard(const std::string& noteId, std::stop_token stop) = 0;
    // Asks the service to summarise a created note; the answer is not read.
    // Nothing is sent while no session exists. Throws on a transport failure.
    virtual void requestNoteSummary(const std::string& noteId, std::stop_token stop) = 0;
};

}  // namespace rilo
