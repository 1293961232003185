// The maker's web service as the application state uses it: whether a session
// exists, the device heartbeat, and the polish, ask, image-analysis and
// live-assist endpoints. RiloAPIClientAdapter puts the shared client behind it. The
// endpoint calls block on the network and are made from worker threads; they
// throw the client's errors, whose text is what the user sees.
#pragma once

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
};

}  // namespace rilo
