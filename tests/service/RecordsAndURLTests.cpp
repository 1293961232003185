// Lenient reading of the service's records, and the address checks.
#include <gtest/gtest.h>

#include "platform/net/Http.h"
#include "service/RiloAPIRecords.h"
#include "service/ServiceURL.h"

using namespace rilo;
using nlohmann::json;

TEST(RiloAPIRecords, MissingOrMistypedMembersGiveTheDefaults) {
    auto note = json::parse(R"({"id":"n1","participants":["a"],"title":7})").get<NoteItem>();
    EXPECT_EQ(note, (NoteItem{"n1", "Untitled", "", ""}));

    auto item = json::parse(R"({"id":"d1","label":"Wrenly"})").get<DictionaryItem>();
    EXPECT_EQ(item, (DictionaryItem{"d1", "spelling", "Wrenly", std::nullopt}));

    auto doc = json::parse(R"({"id":"k1","title":"Guide","sourceUrl":"https://x"})").get<KnowledgeDoc>();
    EXPECT_EQ(doc, (KnowledgeDoc{"k1", "Guide", "https://x", "text", ""}));

    auto idle = json::object().get<LiveAssistResult>();
    EXPECT_EQ(idle, LiveAssistResult{});
    EXPECT_EQ(idle.type, "idle");
    EXPECT_EQ(idle.source, "ai");
    EXPECT_FALSE(idle.isActionable());

    auto mixed = json::parse(R"({"type":"answer","content":5,"confidence":1,"sources":["a","b"],"source":3})")
                     .get<LiveAssistResult>();
    EXPECT_EQ(mixed.type, "answer");
    EXPECT_EQ(mixed.content, "");
    EXPECT_EQ(mixed.confidence, 1.0);
    EXPECT_EQ(mixed.sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mixed.source, "ai");
}

TEST(RiloAPIRecords, ActionableNeedsTypeContentAndConfidenceAboveOneTenth) {
    struct Case {
        const char* type;
        const char* content;
        double confidence;
        bool actionable;
    };
    const Case cases[] = {
        {"suggestion", "  \n ", 0.9, false}, {"answer", "yes", 0.1, false}, {"answer", "yes", 0.11, true},
        {"idle", "yes", 0.9, false},         {"Idle", "yes", 0.9, true},    {"answer", "\u3000\u00a0", 0.9, false},
    };
    for (const auto& c : cases) {
        LiveAssistResult result;
        result.type = c.type;
        result.content = c.content;
        result.confidence = c.confidence;
        EXPECT_EQ(result.isActionable(), c.actionable) << c.type << " '" << c.content << "' " << c.confidence;
    }
}

TEST(RiloAPIRecords, IntegerMembersAreIntegralNumbersOnly) {
    const auto object = json::parse(R"({"a":90,"b":90.0,"c":90.5,"d":"90","e":true})");
    EXPECT_EQ(integerMember(object, "a"), 90);
    EXPECT_EQ(integerMember(object, "b"), 90);
    EXPECT_EQ(integerMember(object, "c"), std::nullopt);
    EXPECT_EQ(integerMember(object, "d"), std::nullopt);
    EXPECT_EQ(integerMember(object, "e"), std::nullopt);
    EXPECT_EQ(integerMember(object, "missing"), std::nullopt);
}

TEST(ServiceURL, VerificationPagesOpenOnlyOverHttpsOnTheServiceHost) {
    const char* base = "https://getwrenly.ai";
    EXPECT_TRUE(isTrustedVerificationURL("https://getwrenly.ai/connect?code=AB", base));
    EXPECT_TRUE(isTrustedVerificationURL("https://GetWrenly.AI:443/connect", base));
    EXPECT_FALSE(isTrustedVerificationURL("http://getwrenly.ai/connect", base));
    EXPECT_FALSE(isTrustedVerificationURL("https://evil.example/connect", base));
    EXPECT_FALSE(isTrustedVerificationURL("https://getwrenly.ai.evil.example/", base));
    EXPECT_FALSE(isTrustedVerificationURL("https://getwrenly.ai@evil.example/", base));
    EXPECT_FALSE(isTrustedVerificationURL("file:///etc/passwd", base));
    EXPECT_FALSE(isTrustedVerificationURL("https://getwrenly.ai/a b", base));
    EXPECT_FALSE(isTrustedVerificationURL("", base));
    EXPECT_TRUE(isTrustedVerificationURL("https://127.0.0.1:9/connect", "http://127.0.0.1:8080"));
}

// A base address is refused exactly where the network layer would refuse to
// send to it, so that no request fails as if the connection had: plain http
// is for this machine alone, and the reason says to use https.
TEST(ServiceURL, ABaseAddressIsRefusedWhereTheNetworkLayerWouldNotSendToIt) {
    for (const std::string address :
         {"http://127.0.0.1:1", "http://127.200.3.4:1", "http://localhost:1", "http://LOCALHOST:1", "http://[::1]:1",
          "https://127.0.0.1:1", "http://example.org", "http://10.0.0.1", "http://127.0.0.1.example.com",
          "http://[::2]", "http://localhost.example.org"}) {
        SCOPED_TRACE(address);
        platform::HttpRequest request;
        request.url = address + "/api/ping";
        request.proxies = platform::ProxySettings{};
        request.timeoutSeconds = 10;
        bool refused = false;
        try {
            (void)platform::performRequest(request);
        } catch (const platform::NetError& error) {
            refused = error.kind() == platform::NetError::Kind::insecureURL;
        }
        const auto problem = serviceBaseURLProblem(address);
        EXPECT_EQ(problem.has_value(), refused);
        if (problem) {
            EXPECT_NE(problem->find("use https"), std::string::npos) << *problem;
        }
    }
}
