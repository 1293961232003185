// The chat-completions polish engine against a local service on 127.0.0.1,
// and the pass-through local polisher.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/RiloError.h"
#include "llm/OpenAIPolishEngine.h"
#include "llm/PolishEngine.h"
#include "platform/net/Http.h"
#include "tests/support/ClosedPort.h"

using namespace rilo;
using nlohmann::json;

namespace {

// A chat-completions service that records each request and answers as told.
class LocalChatService {
public:
    LocalChatService() {
        server_.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            response.status = status_;
            response.set_content(answer_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost, so wait for it.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalChatService() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        answer_ = std::move(body);
    }
    void answerWithContent(const std::string& content) {
        answer(200,
               json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}.dump());
    }
    [[nodiscard]] std::vector<httplib::Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::string lastSystemPrompt() {
        return json::parse(requests().back().body)["messages"][0]["content"];
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<httplib::Request> requests_;
    int status_ = 200;
    std::string answer_;
};

AppContext contextOf(ContextType type) {
    AppContext context;
    context.contextType = type;
    return context;
}

std::string expectedPrompt(const std::string& instruction, const std::string& terms) {
    return "You are a text polishing assistant integrated into a macOS dictation app called Wrenly. Your job is to "
           "clean spoken text transcriptions into well-written text. Rules:\n- Remove filler words (um, uh, like, you "
           "know, basically, actually, so, I mean)\n- Fix grammar, spelling, and punctuation\n- " +
           instruction +
           "\n- Preserve the speaker's intended meaning exactly \u2014 do not add or remove ideas\n- Preserve these "
           "custom terms exactly as spelled: " +
           terms + "\n- Output ONLY the cleaned text, nothing else \u2014 no quotes, no explanation, no preamble";
}

}  // namespace

TEST(OpenAIPolishEngine, SendsTheChatCompletionsRequestAndTrimsTheAnswer) {
    LocalChatService service;
    service.answerWithContent("\n\u3000See you at noon.\u00a0 ");
    OpenAIPolishEngine engine(service.address());
    EXPECT_FALSE(engine.isConfigured());
    engine.configure("sk-test-key");
    EXPECT_TRUE(engine.isConfigured());

    EXPECT_EQ(engine.polish("um see you at noon", contextOf(ContextType::chat), {"Wrenly", "Kubernetes"}),
              "See you at noon.");
    const auto request = service.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer sk-test-key");
    EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
    const auto body = json::parse(request.body);
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_TRUE(body["temperature"].is_number_float());
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
    EXPECT_TRUE(body["max_tokens"].is_number_integer());
    EXPECT_EQ(body["max_tokens"], 1024);
    EXPECT_EQ(body["messages"],
              json::array({{{"role", "system"},
                            {"content", expectedPrompt("Keep casual and conversational, use appropriate punctuation",
                                                       "Wrenly, Kubernetes")}},
                           {{"role", "user"}, {"content", "um see you at noon"}}}));
}

TEST(OpenAIPolishEngine, PromptCarriesTheContextInstructionAndAtMostFiftyWords) {
    LocalChatService service;
    service.answerWithContent("ok");
    OpenAIPolishEngine engine(service.address());
    engine.configure("key");

    const std::pair<ContextType, const char*> instructions[] = {
        {ContextType::email, "Format professionally for email: proper greeting, paragraphs, sign-off"},
        {ContextType::code, "Keep technical terms exact, preserve code-related language, be concise"},
        {ContextType::chat, "Keep casual and conversational, use appropriate punctuation"},
        {ContextType::notes, "Format as clean notes with bullet points where appropriate"},
        {ContextType::general, "Format as clear, well-structured text"},
    };
    for (const auto& [type, instruction] : instructions) {
        (void)engine.polish("text", contextOf(type), {});
        EXPECT_EQ(service.lastSystemPrompt(), expectedPrompt(instruction, "none")) << instruction;
    }

    std::vector<std::string> words;
    std::string firstFifty;
    for (int i = 1; i <= 60; ++i) {
        words.push_back("w" + std::to_string(i));
        if (i <= 50) firstFifty += (i > 1 ? ", " : "") + words.back();
    }
    words[0] = "say \"hi\", then";  // inserted as written
    firstFifty.replace(0, 2, words[0]);
    (void)engine.polish("text", contextOf(ContextType::general), words);
    EXPECT_EQ(service.lastSystemPrompt(), expectedPrompt("Format as clear, well-structured text", firstFifty));
}

TEST(OpenAIPolishEngine, ReportsRefusalsAndUnreadableAnswersWithTheirTexts) {
    LocalChatService service;
    struct Case {
        int status;
        std::string body;
        std::string description;
    };
    const Case cases[] = {
        {401, R"({"error":"bad key"})", R"(Text polishing failed: OpenAI API error 401: {"error":"bad key"})"},
        {201, "created", "Text polishing failed: OpenAI API error 201: created"},
        {500, "\xff\xfe", "Text polishing failed: OpenAI API error 500: unknown"},
        {200, R"({"choices":[]})", "Text polishing failed: Could not parse OpenAI response"},
        {200, R"([1])", "Text polishing failed: Could not parse OpenAI response"},
        {200, R"({"choices":[{"message":{"content":7}}]})", "Text polishing failed: Could not parse OpenAI response"},
        {200, R"({"choices":[{"text":"x"}]})", "Text polishing failed: Could not parse OpenAI response"},
    };
    OpenAIPolishEngine engine(service.address());
    engine.configure("key");
    for (const auto& c : cases) {
        service.answer(c.status, c.body);
        try {
            (void)engine.polish("text", AppContext::unknown(), {});
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const RiloError& error) {
            EXPECT_EQ(error.kind(), RiloError::Kind::polishFailed);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }

    service.answer(200, "not json");
    EXPECT_THROW((void)engine.polish("text", AppContext::unknown(), {}), json::parse_error);
}

TEST(OpenAIPolishEngine, SendsNothingWithoutAKeyAndPassesTransportFailuresOn) {
    LocalChatService service;
    service.answerWithContent("never");
    for (const std::optional<std::string>& key : {std::optional<std::string>(""), std::optional<std::string>()}) {
        OpenAIPolishEngine engine(service.address());
        if (key) engine.configure(*key);
        try {
            (void)engine.polish("text", AppContext::unknown(), {});
            ADD_FAILURE() << "polished without a key";
        } catch (const RiloError& error) {
            EXPECT_STREQ(error.what(), "Text polishing failed: OpenAI API key not configured");
        }
    }
    EXPECT_TRUE(service.requests().empty());

    // Plain http leaves the machine only over TLS; the key never goes out in the clear.
    OpenAIPolishEngine insecure("http://polish.example.com");
    insecure.configure("key");
    try {
        (void)insecure.polish("text", AppContext::unknown(), {});
        ADD_FAILURE() << "sent over plain http";
    } catch (const platform::NetError& error) {
        EXPECT_EQ(error.kind(), platform::NetError::Kind::insecureURL);
    }

    // A port held without listening: one that a server of this test had used and closed could
    // meanwhile go to a server of a test running beside it, which would then answer.
    const testsupport::ClosedPort closed;
    OpenAIPolishEngine unreachable("http://127.0.0.1:" + std::to_string(closed.port()));
    unreachable.configure("key");
    EXPECT_THROW((void)unreachable.polish("text", AppContext::unknown(), {}), platform::NetError);
}

TEST(PolishEngine, ReturnsTheTextUnchangedAndNeverLoads) {
    PolishEngine engine;
    engine.loadModel("/nonexistent/model.gguf");
    EXPECT_FALSE(engine.isLoaded());
    VoiceShortcut shortcut;
    shortcut.command = "sig";
    shortcut.expansion = "Best regards";
    for (const std::string text : {"", "  um, raw text  \n", "Ünïcødé ✓"})
        EXPECT_EQ(engine.polish(text, contextOf(ContextType::email), {"word"}, {shortcut}), text);
    engine.unloadModel();
    EXPECT_FALSE(engine.loaded.get());
}
