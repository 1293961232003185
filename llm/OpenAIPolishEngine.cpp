// The chat-completions request and the reading of its answer.
#include "llm/OpenAIPolishEngine.h"

#include <nlohmann/json.hpp>

#include "core/RiloError.h"
#include "core/UnicodeText.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/Utf8.h"
#include "platform/net/Http.h"

namespace rilo {

namespace {

constexpr const char* model = "gpt-4o-mini";
constexpr std::size_t maximumCustomWords = 50;

const char* contextInstruction(ContextType type) {
    switch (type) {
        case ContextType::email: return "Format professionally for email: proper greeting, paragraphs, sign-off";
        case ContextType::code: return "Keep technical terms exact, preserve code-related language, be concise";
        case ContextType::chat: return "Keep casual and conversational, use appropriate punctuation";
        case ContextType::notes: return "Format as clean notes with bullet points where appropriate";
        case ContextType::general: return "Format as clear, well-structured text";
    }
    return "Format as clear, well-structured text";
}

std::string customTerms(const std::vector<std::string>& words) {
    if (words.empty()) return "none";
    std::string joined;
    for (std::size_t i = 0; i < words.size() && i < maximumCustomWords; ++i) {
        if (i > 0) joined += ", ";
        joined += words[i];
    }
    return joined;
}

std::string systemPrompt(ContextType type, const std::vector<std::string>& words) {
    return std::string(
               "You are a text polishing assistant integrated into a macOS dictation app called Wrenly. Your job is "
               "to clean spoken text transcriptions into well-written text. Rules:\n- Remove filler words (um, uh, "
               "like, you know, basically, actually, so, I mean)\n- Fix grammar, spelling, and punctuation\n- ") +
           contextInstruction(type) +
           "\n- Preserve the speaker's intended meaning exactly \u2014 do not add or remove ideas\n- Preserve these "
           "custom terms exactly as spelled: " +
           customTerms(words) +
           "\n- Output ONLY the cleaned text, nothing else \u2014 no quotes, no explanation, no preamble";
}

}  // namespace

OpenAIPolishEngine::OpenAIPolishEngine(std::string serviceAddress) : serviceAddress_(std::move(serviceAddress)) {
    while (!serviceAddress_.empty() && serviceAddress_.back() == '/') serviceAddress_.pop_back();
}

void OpenAIPolishEngine::configure(std::string apiKey) {
    apiKey_ = std::move(apiKey);
}

bool OpenAIPolishEngine::isConfigured() const {
    return apiKey_ && !apiKey_->empty();
}

std::string OpenAIPolishEngine::polish(const std::string& text, const AppContext& context,
                                       const std::vector<std::string>& customWords, std::stop_token stop) const {
    if (!isConfigured()) throw RiloError::polishFailed("OpenAI API key not configured");

    const nlohmann::json body = {
        {"model", model},
        {"messages",
         nlohmann::json::array({{{"role", "system"}, {"content", systemPrompt(context.contextType, customWords)}},
                                {{"role", "user"}, {"content", text}}})},
        {"temperature", 0.1},
        {"max_tokens", 1024},
    };

    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceAddress_ + "/v1/chat/completions";
    request.headers = {{"Authorization", "Bearer " + *apiKey_}, {"Content-Type", "application/json"}};
    request.body = body.dump();
    request.timeoutSeconds = 15;
    const platform::HttpResponse response = platform::performRequest(request, stop);

    if (response.statusCode <= 0) throw RiloError::polishFailed("Invalid response from OpenAI");
    if (response.statusCode != 200)
        throw RiloError::polishFailed("OpenAI API error " + std::to_string(response.statusCode) + ": " +
                                      (platform::isValidUTF8(response.body) ? response.body : std::string("unknown")));

    const auto answer = platform::parseJson(response.body);
    const auto unreadable = [] { return RiloError::polishFailed("Could not parse OpenAI response"); };
    if (!answer.is_object()) throw unreadable();
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()) throw unreadable();
    for (const auto& choice : *choices)
        if (!choice.is_object()) throw unreadable();
    const auto message = choices->front().find("message");
    if (message == choices->front().end() || !message->is_object()) throw unreadable();
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) throw unreadable();
    return unicode_text::trimmed(content->get<std::string>());
}

}  // namespace rilo
