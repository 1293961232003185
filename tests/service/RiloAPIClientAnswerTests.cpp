// How each endpoint judges the service's answers: results, lenient reads,
// fixed failure texts, and bodies that are not JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ClientFixture.h"
#include "core/RiloError.h"

using namespace rilo;
using nlohmann::json;
using testsupport::ClientFixture;
using testsupport::ScriptedAnswer;

namespace {

// Runs `call` and describes its outcome: "ok", "invalid", or "server <status> <message>".
std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const RiloAPIError& error) {
        switch (error.kind()) {
            case RiloAPIError::Kind::invalidResponse: return "invalid";
            case RiloAPIError::Kind::serverError:
                return "server " + std::to_string(error.status()) + " " + error.what();
            case RiloAPIError::Kind::notAuthenticated: return "not authenticated";
            case RiloAPIError::Kind::invalidRequestText: return "invalid text";
            case RiloAPIError::Kind::invalidServiceAddress: return "invalid service address";
        }
    }
    return "?";
}

}  // namespace

TEST(RiloAPIClientAnswers, StringResultEndpointsUseTheErrorTextOrTheirFixedText) {
    struct Case {
        const char* path;
        std::function<std::string(RiloAPIClient&)> call;
        ScriptedAnswer answer;
        std::string expected;
    };
    const auto polish = [](RiloAPIClient& c) { return c.polish("raw", "general", {}); };
    const auto ask = [](RiloAPIClient& c) { return c.askTransform("sel", "fix", "general"); };
    const auto image = [](RiloAPIClient& c) { return c.analyzeImage("aW1n", std::nullopt); };
    const std::vector<Case> cases = {
        {"/api/polish", polish, ScriptedAnswer::json(200, {{"polished", "Clean."}}), "result Clean."},
        {"/api/polish", polish, ScriptedAnswer::json(200, {{"polished", ""}}), "result "},
        {"/api/polish", polish, ScriptedAnswer::json(200, json::object()), "server 200 Polish failed"},
        {"/api/polish", polish, ScriptedAnswer::json(500, {{"error", "busy"}}), "server 500 busy"},
        {"/api/polish", polish, ScriptedAnswer::json(500, {{"error", 5}}), "server 500 Polish failed"},
        {"/api/polish", polish, ScriptedAnswer::text(200, "<html>ok</html>"), "invalid"},
        {"/api/ask", ask, ScriptedAnswer::json(400, {{"error", "too long"}}), "server 400 too long"},
        {"/api/ask", ask, ScriptedAnswer::json(400, {{"error", false}}), "server 400 Ask failed"},
        {"/api/ask", ask, ScriptedAnswer::json(200, {{"result", 3}}), "server 200 Ask failed"},
        {"/api/analyze-image", image, ScriptedAnswer::text(502, "<html>Bad gateway</html>"), "invalid"},
        {"/api/analyze-image", image, ScriptedAnswer::json(200, {{"result", "A cat."}}), "result A cat."},
        {"/api/analyze-image", image, ScriptedAnswer::json(413, json::object()), "server 413 Image analysis failed"},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.signIn();
        f.service.script("POST", c.path, {c.answer});
        std::string result;
        auto described = outcome([&] { result = c.call(*f.client); });
        if (described == "ok") described = "result " + result;
        EXPECT_EQ(described, c.expected) << c.path << " " << c.answer.body;
    }
}

TEST(RiloAPIClientAnswers, AccountEndpoints) {
    ClientFixture f;
    f.service.script(
        "POST", "/api/auth/login",
        {ScriptedAnswer::json(200, {{"token", "t1"}}), ScriptedAnswer::json(403, {{"requiresVerification", true}}),
         ScriptedAnswer::json(403, {{"requiresVerification", false}})});
    EXPECT_EQ(f.client->login("a@b.c", "pw"), (AuthResponse{"t1", "", "a@b.c", "", false}));
    EXPECT_EQ(f.client->authToken(), "t1");
    EXPECT_EQ(f.client->login("a@b.c", "pw"), (AuthResponse{"", "", "a@b.c", "", true}));
    EXPECT_EQ(outcome([&] { (void)f.client->login("a@b.c", "pw"); }), "server 403 Login failed");

    f.service.script("POST", "/api/auth/signup", {ScriptedAnswer::json(201, {{"user", {{"id", "u1"}}}})});
    EXPECT_EQ(f.client->signup("n@b.c", "pw", "Ned"), (AuthResponse{"", "u1", "n@b.c", "Ned", true}));
    EXPECT_EQ(f.client->authToken(), "t1");  // sign-up stores nothing

    f.service.script("POST", "/api/auth/verify",
                     {ScriptedAnswer::json(400, {{"error", "bad code"}}), ScriptedAnswer::text(400, ""),
                      ScriptedAnswer::text(200, "")});
    EXPECT_EQ(outcome([&] { (void)f.client->verifyEmail("1", "a@b.c"); }), "server 400 bad code");
    EXPECT_FALSE(f.client->verifyEmail("1", "a@b.c"));
    EXPECT_TRUE(f.client->verifyEmail("1", "a@b.c"));

    f.service.script("PUT", "/api/auth/verify", {ScriptedAnswer::json(429, {{"error", "slow down"}})});
    EXPECT_EQ(outcome([&] { f.client->resendVerification("a@b.c"); }), "server 429 Failed to resend verification");

    f.service.script("GET", "/api/auth/session",
                     {ScriptedAnswer::json(200, {{"user", {{"id", "u1"}, {"email", "a@b.c"}, {"fullName", 3}}}}),
                      ScriptedAnswer::text(200, "nope"), ScriptedAnswer::json(500, {{"error", "down"}})});
    EXPECT_EQ(f.client->getProfile(), (UserProfile{"u1", "a@b.c", ""}));
    EXPECT_EQ(outcome([&] { (void)f.client->getProfile(); }), "server 200 Failed to fetch profile");
    EXPECT_EQ(outcome([&] { (void)f.client->getProfile(); }), "server 500 Failed to fetch profile");
}

TEST(RiloAPIClientAnswers, DeviceCodeLifetimeIsAWholeNumberOrSixHundred) {
    ClientFixture f;
    f.service.script(
        "POST", "/api/auth/device-code",
        {ScriptedAnswer::json(200, {{"code", "C1"}, {"verifyUrl", "https://x/connect"}}),
         ScriptedAnswer::json(200, {{"code", "C2"}, {"verifyUrl", "u"}, {"expiresIn", 90.5}}),
         ScriptedAnswer::json(200, {{"code", "C3"}, {"verifyUrl", "u"}, {"expiresIn", 90}}),
         ScriptedAnswer::json(200, {{"code", "C4"}}), ScriptedAnswer::json(503, {{"error", "maintenance"}})});
    EXPECT_EQ(f.client->requestDeviceCode(), (DeviceCode{"C1", "https://x/connect", 600}));
    EXPECT_EQ(f.client->requestDeviceCode().expiresIn, 600);
    EXPECT_EQ(f.client->requestDeviceCode().expiresIn, 90);
    EXPECT_EQ(outcome([&] { (void)f.client->requestDeviceCode(); }), "server 200 Failed to get device code");
    EXPECT_EQ(outcome([&] { (void)f.client->requestDeviceCode(); }), "server 503 maintenance");
}

TEST(RiloAPIClientAnswers, DevicePollReadsTheStatusExactly) {
    using Status = DevicePollResult::Status;
    struct Case {
        ScriptedAnswer answer;
        std::string expected;  // "pending", "expired", "approved" or an outcome text
    };
    const std::vector<Case> cases = {
        {ScriptedAnswer::json(200, {{"status", "pending"}}), "pending"},
        {ScriptedAnswer::json(200, {{"status", "Approved"}, {"token", "t"}}), "pending"},
        {ScriptedAnswer::json(410, {{"status", "pending"}}), "expired"},
        {ScriptedAnswer::json(404, json::object()), "expired"},
        {ScriptedAnswer::json(200, {{"status", "expired"}}), "expired"},
        {ScriptedAnswer::json(500, json::object()), "pending"},
        {ScriptedAnswer::text(404, "Not Found"), "invalid"},
        {ScriptedAnswer::json(200, {{"status", "approved"}}), "invalid"},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.service.script("GET", "/api/auth/device-code?code=C1", {c.answer});
        std::string status;
        std::string described = outcome([&] {
            const auto result = f.client->pollDeviceCode("C1");
            status = result.status == Status::pending   ? "pending"
                     : result.status == Status::expired ? "expired"
                                                        : "approved";
        });
        EXPECT_EQ(described == "ok" ? status : described, c.expected) << c.answer.body;
        f.scheduler.runPending();
        EXPECT_EQ(f.scheduler.pendingTimers(), 0u) << c.answer.body;  // no timer without an approval
        EXPECT_FALSE(f.client->refreshToken()) << c.answer.body;
    }
}

TEST(RiloAPIClientAnswers, ApprovedPollStoresRefreshAndExpiryButLeavesTheAccessTokenToTheCaller) {
    ClientFixture f;
    f.service.script("GET", "/api/auth/device-code?code=C1",
                     {ScriptedAnswer::json(200, {{"status", "approved"},
                                                 {"token", "access-7"},
                                                 {"refreshToken", "refresh-7"},
                                                 {"expiresAt", f.now() + 3600.5},
                                                 {"user", {{"email", "ada@example.com"}, {"fullName", "Ada"}}}})});
    const auto result = f.client->pollDeviceCode("C1");
    EXPECT_EQ(result, (DevicePollResult{DevicePollResult::Status::approved, "access-7", "ada@example.com", "Ada"}));
    EXPECT_FALSE(f.client->isLoggedIn());
    EXPECT_EQ(f.client->refreshToken(), "refresh-7");
    EXPECT_EQ(f.client->tokenExpiresAt(), f.now() + 3600.5);
    EXPECT_EQ(f.secrets->load(SessionStore::expiresAtKey), expiryText(f.now() + 3600.5));
    f.scheduler.runPending();
    EXPECT_EQ(f.scheduler.pendingTimers(), 1u);  // the refresh timer
}

TEST(RiloAPIClientAnswers, MeetingEndpoints) {
    ClientFixture f;
    f.signIn();
    f.service.script("POST", "/api/live-assist",
                     {ScriptedAnswer::json(200, json::object()),
                      ScriptedAnswer::json(200, {{"type", "answer"}, {"content", "Yes"}, {"confidence", 1}}),
                      ScriptedAnswer::json(500, {{"error", "busy"}}), ScriptedAnswer::text(500, "oops")});
    const auto assist = [&] { return f.client->liveAssist("t", std::nullopt, {}, true); };
    EXPECT_EQ(assist(), LiveAssistResult{});
    const auto answer = assist();
    EXPECT_EQ(answer.confidence, 1.0);
    EXPECT_TRUE(answer.isActionable());
    EXPECT_EQ(outcome([&] { (void)assist(); }), "server 500 busy");
    EXPECT_EQ(outcome([&] { (void)assist(); }), "invalid");

    f.service.script("POST", "/api/notes",
                     {ScriptedAnswer::json(200, {{"id", "n1"}}), ScriptedAnswer::json(201, {{"id", "n1"}}),
                      ScriptedAnswer::json(201, {{"id", 7}}), ScriptedAnswer::text(201, "created")});
    const auto create = [&] { return f.client->createNote("Plan", {}, {}, {}, {}, {}); };
    EXPECT_EQ(create(), (rilo::NoteCreation{std::nullopt, 200}));
    EXPECT_EQ(create(), (rilo::NoteCreation{"n1", 201}));
    EXPECT_EQ(create(), (rilo::NoteCreation{std::nullopt, 201}));
    EXPECT_EQ(create(), (rilo::NoteCreation{std::nullopt, 201}));

    f.service.script("POST", "/api/notes/n1/scorecard",
                     {ScriptedAnswer::text(200, "not read"), ScriptedAnswer::json(201, {{"error", "ignored"}})});
    EXPECT_EQ(outcome([&] { f.client->generateScorecard("n1"); }), "ok");
    EXPECT_EQ(outcome([&] { f.client->generateScorecard("n1"); }), "server 201 Scorecard generation failed");
}

TEST(RiloAPIClientAnswers, StreamingTokenNeverRefreshesAndFailsAsAPolishError) {
    ClientFixture f;
    f.service.script("POST", "/api/deepgram/token",
                     {ScriptedAnswer::json(200, {{"token", "dg-1"}}), ScriptedAnswer::json(200, {{"token", 5}}),
                      ScriptedAnswer::text(200, "<html>"), ScriptedAnswer::json(401, {{"token", "dg-2"}})});
    EXPECT_EQ(f.client->fetchDeepgramToken(), "dg-1");
    EXPECT_TRUE(f.service.requests().front().headerValues("Authorization").empty());  // sent even when signed out
    try {
        (void)f.client->fetchDeepgramToken();
        FAIL();
    } catch (const RiloError& error) {
        EXPECT_EQ(error.kind(), RiloError::Kind::polishFailed);
        EXPECT_STREQ(error.what(), "Text polishing failed: Invalid Deepgram token response");
    }
    EXPECT_THROW((void)f.client->fetchDeepgramToken(), nlohmann::json::parse_error);
    f.signIn();
    try {
        (void)f.client->fetchDeepgramToken();
        FAIL();
    } catch (const RiloError& error) {
        EXPECT_STREQ(error.what(), "Text polishing failed: Deepgram token request failed");
    }
    EXPECT_TRUE(f.service.requests("POST", "/api/auth/refresh").empty());
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 0);
}

TEST(RiloAPIClientAnswers, LibraryReadsDegradeToEmptyAndOnlyCreatedCounts) {
    ClientFixture f;
    f.signIn();
    f.service.script("GET", "/api/notes",
                     {ScriptedAnswer::json(200, {{"notes",
                                                  {{{"id", "n1"}, {"participants", {"Ada"}}},
                                                   {{"id", "n2"}, {"title", "Retro"}, {"participant", "Bo"}}}}}),
                      ScriptedAnswer::json(200, {{"notes", {{{"id", "n1"}}, "n2"}}}),
                      ScriptedAnswer::json(500, {{"notes", json::array()}}), ScriptedAnswer::text(200, "<html></html>"),
                      ScriptedAnswer::json(200, {{"notes", "n1"}})});
    EXPECT_EQ(f.client->fetchNotes(), (std::vector<NoteItem>{{"n1", "Untitled", "", ""}, {"n2", "Retro", "Bo", ""}}));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.client->fetchNotes().empty()) << i;

    f.service.script("GET", "/api/dictionary",
                     {ScriptedAnswer::json(200, {{"items", {{{"id", "d1"}, {"label", "Wrenly"}}}}})});
    EXPECT_EQ(f.client->fetchDictionary(), (std::vector<DictionaryItem>{{"d1", "spelling", "Wrenly", std::nullopt}}));
    f.service.script("GET", "/api/knowledge", {ScriptedAnswer::json(200, {{"docs", {{{"id", "k1"}}}}})});
    EXPECT_EQ(f.client->fetchKnowledge(), (std::vector<KnowledgeDoc>{{"k1", "", std::nullopt, "text", ""}}));
    f.service.script(
        "GET", "/api/dashboard",
        {ScriptedAnswer::json(200, {{"stats", 3}}), ScriptedAnswer::json(200, {{"recentNotes", {{{"id", "n9"}}}}})});
    EXPECT_TRUE(f.client->fetchDashboard().recentNotes.empty());
    EXPECT_EQ(f.client->fetchDashboard().recentNotes, (std::vector<NoteItem>{{"n9", "Untitled", "", ""}}));

    f.service.script("POST", "/api/dictionary",
                     {ScriptedAnswer::json(200, {{"id", "d2"}}), ScriptedAnswer::json(201, {{"id", "d2"}})});
    EXPECT_EQ(f.client->addDictionaryItem("Ada", {}, "spelling"), std::nullopt);
    EXPECT_EQ(f.client->addDictionaryItem("Ada", {}, "spelling"), "d2");
    f.service.script("POST", "/api/knowledge", {ScriptedAnswer::json(201, {{"id", "k2"}})});
    EXPECT_EQ(f.client->addKnowledge("Guide", {}, {}), "k2");
}

// An empty library and a listing that cannot be read look alike to the
// caller; the warning tells them apart, and names the listing and why.
TEST(RiloAPIClientAnswers, UndecodableListingsAreWarnedAboutAndReadAsEmpty) {
    std::string nested;
    for (int i = 0; i < 300000; ++i) nested += R"({"notes":[)";
    for (int i = 0; i < 300000; ++i) nested += "]}";
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        const char* reason;  // none: no warning
    };
    const std::vector<Case> cases{
        {"nested 300,000 deep", ScriptedAnswer{200, nested, "application/json", {}}, "no JSON object"},
        {"an HTML page", ScriptedAnswer::text(200, "<html></html>"), "no JSON object"},
        {"a list that is no array", ScriptedAnswer::json(200, {{"notes", "n1"}}), "\"notes\" is missing"},
        {"an element that is no object", ScriptedAnswer::json(200, {{"notes", {{{"id", "n1"}}, "n2"}}}),
         "an element of \"notes\""},
        {"a refused read", ScriptedAnswer::json(500, {{"error", "down"}}), nullptr},
        {"an empty library", ScriptedAnswer::json(200, {{"notes", json::array()}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.signIn();
        f.service.script("GET", "/api/notes", {c.answer});
        EXPECT_TRUE(f.client->fetchNotes().empty());
        if (!c.reason) {
            EXPECT_TRUE(f.warnings.empty());
            continue;
        }
        ASSERT_EQ(f.warnings.size(), 1u);
        EXPECT_THAT(f.warnings[0],
                    ::testing::StartsWith("[RiloAPIClient] The list at /api/notes could not be decoded"));
        EXPECT_THAT(f.warnings[0], ::testing::HasSubstr(c.reason));
    }
}

TEST(RiloAPIClientAnswers, DeletionsSucceedOnlyOnSuccessStatuses) {
    ClientFixture f;
    f.signIn();
    f.service.script("DELETE", "/api/notes/n1", {ScriptedAnswer::text(204, ""), ScriptedAnswer::text(404, "")});
    EXPECT_EQ(outcome([&] { f.client->deleteNote("n1"); }), "ok");
    EXPECT_EQ(outcome([&] { f.client->deleteNote("n1"); }), "server 404 Failed to delete note");
    f.service.script("DELETE", "/api/dictionary?id=a1",
                     {ScriptedAnswer::json(200, json::object()), ScriptedAnswer::json(403, {{"error", "not yours"}})});
    EXPECT_EQ(outcome([&] { f.client->deleteDictionaryItem("a1"); }), "ok");
    EXPECT_EQ(outcome([&] { f.client->deleteDictionaryItem("a1"); }), "server 403 not yours");
    f.service.script("DELETE", "/api/knowledge?id=k1", {ScriptedAnswer::text(500, "")});
    EXPECT_EQ(outcome([&] { f.client->deleteKnowledge("k1"); }), "server 500 Failed to delete knowledge document");
}

TEST(RiloAPIClientAnswers, TransportFailuresPassThroughUnwrapped) {
    platform::ManualScheduler scheduler;
    RiloAPIClient::Dependencies dependencies;
    dependencies.mainScheduler = &scheduler;
    RiloAPIClient offline("http://127.0.0.1:1", std::move(dependencies));
    EXPECT_THROW((void)offline.polish("t", "general", {}), platform::NetError);
    EXPECT_THROW((void)offline.fetchNotes(), platform::NetError);
    EXPECT_THROW(offline.deleteNote("n1"), platform::NetError);
}

TEST(RiloAPIClientAnswers, AnswersNestedTooDeeplyAreInvalidAndChangeNothing) {
    // Deep enough to exhaust the stack of any code that copies, compares or writes the tree.
    std::string deepUser;
    for (int i = 0; i < 300000; ++i) deepUser += R"({"email":)";
    deepUser += R"("a@b.c")" + std::string(300000, '}');
    const std::string approval = R"({"status":"approved","token":"t9","refreshToken":"r9","user":)" + deepUser + "}";
    struct Case {
        const char* method;
        const char* path;
        int status;
        std::string body;
        std::function<void(RiloAPIClient&)> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/auth/login", 200, approval, [](RiloAPIClient& c) { (void)c.login("a@b.c", "pw"); }, "invalid"},
        {"POST", "/api/auth/signup", 201, approval, [](RiloAPIClient& c) { (void)c.signup("a@b.c", "pw", "Ada"); },
         "invalid"},
        {"GET", "/api/auth/device-code?code=C1", 200, approval, [](RiloAPIClient& c) { (void)c.pollDeviceCode("C1"); },
         "invalid"},
        {"GET", "/api/auth/session", 200, R"({"user":)" + deepUser + "}",
         [](RiloAPIClient& c) { (void)c.getProfile(); }, "server 200 Failed to fetch profile"},
        {"POST", "/api/polish", 200, R"({"polished":"x","extra":)" + deepUser + "}",
         [](RiloAPIClient& c) { (void)c.polish("raw", "general", {}); }, "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClientFixture f;
        f.signIn();
        f.service.script(c.method, c.path, {ScriptedAnswer{c.status, c.body, "application/json", {}}});
        EXPECT_EQ(outcome([&] { c.call(*f.client); }), c.expected);
        EXPECT_EQ(f.client->authToken(), "access-1");
        EXPECT_EQ(f.client->refreshToken(), "refresh-1");
    }
}

TEST(RiloAPIClientAnswers, ServerTextsNeverCarryTheSessionsTokens) {
    const struct {
        const char* method;
        const char* path;
        std::string error;
        std::function<void(RiloAPIClient&)> call;
        std::string expected;
    } cases[] = {
        {"POST", "/api/polish", "token access-1 was revoked (refresh-1 too)",
         [](RiloAPIClient& c) { (void)c.polish("raw", "general", {}); },
         "server 500 token <redacted> was revoked (<redacted> too)"},
        {"POST", "/api/auth/login", "rejected Authorization: Bearer sk.live-secret",
         [](RiloAPIClient& c) { (void)c.login("a@b.c", "pw"); },
         "server 500 rejected Authorization: Bearer <redacted>"},
        {"POST", "/api/auth/verify", "Bearer access-1 cannot verify",
         [](RiloAPIClient& c) { (void)c.verifyEmail("1", "a@b.c"); }, "server 500 Bearer <redacted> cannot verify"},
        {"DELETE", "/api/notes/n1", "refresh-1 is not yours", [](RiloAPIClient& c) { c.deleteNote("n1"); },
         "server 500 <redacted> is not yours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ClientFixture f;
        f.signIn();
        f.service.script(c.method, c.path, {ScriptedAnswer::json(500, {{"error", c.error}})});
        EXPECT_EQ(outcome([&] { c.call(*f.client); }), c.expected);
    }
}
