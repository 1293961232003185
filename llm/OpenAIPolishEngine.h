// Polishes dictated text directly against a chat-completions service with the
// user's own API key, with instructions suited to the receiving application
// and the user's custom words. The key lives only in memory here.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/AppContext.h"

namespace rilo {

class OpenAIPolishEngine {
public:
    // Where the service lives unless the settings say otherwise. Plain http
    // is accepted only for loopback addresses.
    static constexpr const char* defaultServiceAddress = "https://api.openai.com";

    explicit OpenAIPolishEngine(std::string serviceAddress = defaultServiceAddress);

    // Replaces any earlier key.
    void configure(std::string apiKey);
    [[nodiscard]] bool isConfigured() const;

    // Blocking; call from a worker thread. Throws RiloError (polishFailed) for
    // a missing key and for the service's refusals or unreadable answers, and
    // passes transport failures (platform::NetError) and malformed or too
    // deeply nested JSON (nlohmann::json::exception) on unchanged.
    [[nodiscard]] std::string polish(const std::string& text, const AppContext& context,
                                     const std::vector<std::string>& customWords, std::stop_token stop = {}) const;

private:
    std::string serviceAddress_;
    std::optional<std::string> apiKey_;
};

}  // namespace rilo
