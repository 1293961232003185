// Every endpoint's request on the wire: method, target, headers and body.
#include <gtest/gtest.h>

#include <functional>

#include "ClientFixture.h"
#include "core/RiloError.h"
#include "service/DirectServiceRequest.h"

using namespace rilo;
using nlohmann::json;
using testsupport::ClientFixture;

namespace {

struct RequestCase {
    const char* name;
    std::function<void(RiloAPIClient&)> call;
    const char* method;
    const char* target;
    bool jsonBody;  // "Content-Type: application/json" and this body
    json body;
    bool bearer;
};

void ignoringServiceErrors(const std::function<void()>& call) {
    try {
        call();
    } catch (const RiloAPIError&) {
    } catch (const RiloError&) {
    }
}

}  // namespace

TEST(RiloAPIClientRequests, EachEndpointSendsItsMethodTargetHeadersAndBody) {
    const std::vector<RequestCase> cases = {
        {"login",
         [](RiloAPIClient& c) { (void)c.login("a@b.c", "pw"); },
         "POST",
         "/api/auth/login",
         true,
         {{"email", "a@b.c"}, {"password", "pw"}},
         false},
        {"signup",
         [](RiloAPIClient& c) { (void)c.signup("a@b.c", "pw", "Ada"); },
         "POST",
         "/api/auth/signup",
         true,
         {{"email", "a@b.c"}, {"password", "pw"}, {"fullName", "Ada"}},
         false},
        {"verifyEmail",
         [](RiloAPIClient& c) { (void)c.verifyEmail("123456", "a@b.c"); },
         "POST",
         "/api/auth/verify",
         true,
         {{"code", "123456"}, {"email", "a@b.c"}},
         false},
        {"resendVerification",
         [](RiloAPIClient& c) { c.resendVerification("a@b.c"); },
         "PUT",
         "/api/auth/verify",
         true,
         {{"email", "a@b.c"}},
         false},
        {"getProfile", [](RiloAPIClient& c) { (void)c.getProfile(); }, "GET", "/api/auth/session", false, {}, true},
        {"requestDeviceCode", [](RiloAPIClient& c) { (void)c.requestDeviceCode(); }, "POST", "/api/auth/device-code",
         true, json::object(), false},
        {"pollDeviceCode",
         [](RiloAPIClient& c) { (void)c.pollDeviceCode("AB 12&x=1"); },
         "GET",
         "/api/auth/device-code?code=AB%2012%26x%3D1",
         false,
         {},
         true},
        {"polish",
         [](RiloAPIClient& c) { (void)c.polish("hello", "email", {}); },
         "POST",
         "/api/polish",
         true,
         {{"text", "hello"}, {"context", "email"}, {"customWords", json::array()}},
         true},
        {"polish with words",
         [](RiloAPIClient& c) {
             (void)c.polish("", "code", {"Wrenly", "Ada"});
         },
         "POST",
         "/api/polish",
         true,
         {{"text", ""}, {"context", "code"}, {"customWords", {"Wrenly", "Ada"}}},
         true},
        {"askTransform",
         [](RiloAPIClient& c) { (void)c.askTransform("sel", "shorter", "chat"); },
         "POST",
         "/api/ask",
         true,
         {{"text", "sel"}, {"command", "shorter"}, {"context", "chat"}},
         true},
        {"analyzeImage default",
         [](RiloAPIClient& c) { (void)c.analyzeImage("aW1n", std::nullopt); },
         "POST",
         "/api/analyze-image",
         true,
         {{"image", "aW1n"}, {"command", "Describe what you see in this screenshot."}},
         true},
        {"analyzeImage empty",
         [](RiloAPIClient& c) { (void)c.analyzeImage("aW1n", ""); },
         "POST",
         "/api/analyze-image",
         true,
         {{"image", "aW1n"}, {"command", ""}},
         true},
        {"fetchDeepgramToken", [](RiloAPIClient& c) { (void)c.fetchDeepgramToken(); }, "POST", "/api/deepgram/token",
         true, json::object(), true},
        {"liveAssist bare",
         [](RiloAPIClient& c) { (void)c.liveAssist("so far", std::nullopt, {}, true); },
         "POST",
         "/api/live-assist",
         true,
         {{"transcript", "so far"}, {"allowWebSearch", true}},
         true},
        {"liveAssist full",
         [](RiloAPIClient& c) { (void)c.liveAssist("t", "Standup", {"Ada"}, false); },
         "POST",
         "/api/live-assist",
         true,
         {{"transcript", "t"}, {"allowWebSearch", false}, {"meetingTitle", "Standup"}, {"participants", {"Ada"}}},
         true},
        {"createNote title",
         [](RiloAPIClient& c) { (void)c.createNote("Plan", {}, {}, {}, {}, {}); },
         "POST",
         "/api/notes",
         true,
         {{"title", "Plan"}},
         true},
        {"createNote full",
         [](RiloAPIClient& c) {
             (void)c.createNote("Sync", "notes", {"Ada", "Bo"}, 59.9, "zoom", std::vector<json>{});
         },
         "POST",
         "/api/notes",
         true,
         {{"title", "Sync"},
          {"rawNotes", "notes"},
          {"participants", {"Ada", "Bo"}},
          {"durationSeconds", 59},
          {"meetingApp", "zoom"},
          {"segments", json::array()}},
         true},
        {"createNote short",
         [](RiloAPIClient& c) { (void)c.createNote("S", {}, {}, 0.4, {}, {}); },
         "POST",
         "/api/notes",
         true,
         {{"title", "S"}, {"durationSeconds", 0}},
         true},
        {"generateScorecard", [](RiloAPIClient& c) { c.generateScorecard("n/1"); }, "POST",
         "/api/notes/n%2F1/scorecard", true, json::object(), true},
        {"fetchNotes", [](RiloAPIClient& c) { (void)c.fetchNotes(); }, "GET", "/api/notes", false, {}, true},
        {"deleteNote", [](RiloAPIClient& c) { c.deleteNote("../x"); }, "DELETE", "/api/notes/..%2Fx", false, {}, true},
        {"fetchDictionary",
         [](RiloAPIClient& c) { (void)c.fetchDictionary(); },
         "GET",
         "/api/dictionary",
         false,
         {},
         true},
        {"addDictionaryItem",
         [](RiloAPIClient& c) { (void)c.addDictionaryItem("Wrenly", {}, "spelling"); },
         "POST",
         "/api/dictionary",
         true,
         {{"label", "Wrenly"}, {"category", "spelling"}},
         true},
        {"addDictionaryItem value",
         [](RiloAPIClient& c) { (void)c.addDictionaryItem("k8s", "kubernetes", "term"); },
         "POST",
         "/api/dictionary",
         true,
         {{"label", "k8s"}, {"category", "term"}, {"value", "kubernetes"}},
         true},
        {"deleteDictionaryItem",
         [](RiloAPIClient& c) { c.deleteDictionaryItem("a1"); },
         "DELETE",
         "/api/dictionary?id=a1",
         false,
         {},
         true},
        {"fetchKnowledge",
         [](RiloAPIClient& c) { (void)c.fetchKnowledge(); },
         "GET",
         "/api/knowledge",
         false,
         {},
         true},
        {"addKnowledge",
         [](RiloAPIClient& c) { (void)c.addKnowledge("Guide", "text", "https://x.example"); },
         "POST",
         "/api/knowledge",
         true,
         {{"title", "Guide"}, {"content", "text"}, {"sourceUrl", "https://x.example"}},
         true},
        {"addKnowledge bare",
         [](RiloAPIClient& c) { (void)c.addKnowledge("Guide", {}, {}); },
         "POST",
         "/api/knowledge",
         true,
         {{"title", "Guide"}},
         true},
        {"deleteKnowledge",
         [](RiloAPIClient& c) { c.deleteKnowledge("k&1"); },
         "DELETE",
         "/api/knowledge?id=k%261",
         false,
         {},
         true},
        {"fetchDashboard",
         [](RiloAPIClient& c) { (void)c.fetchDashboard(); },
         "GET",
         "/api/dashboard",
         false,
         {},
         true},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.signIn("access-1");
        ignoringServiceErrors([&] { c.call(*f.client); });
        const auto requests = f.service.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& request = requests.front();
        EXPECT_EQ(request.method, c.method) << c.name;
        EXPECT_EQ(request.target, c.target) << c.name;
        if (c.jsonBody) {
            EXPECT_EQ(request.headerValues("Content-Type"), std::vector<std::string>{"application/json"}) << c.name;
            EXPECT_EQ(request.json(), c.body) << c.name;
        } else {
            EXPECT_TRUE(request.headerValues("Content-Type").empty()) << c.name;
            EXPECT_TRUE(request.body.empty()) << c.name;
        }
        const auto bearer = request.headerValues("Authorization");
        if (c.bearer)
            EXPECT_EQ(bearer, std::vector<std::string>{"Bearer access-1"}) << c.name;
        else
            EXPECT_TRUE(bearer.empty()) << c.name;
    }
}

TEST(RiloAPIClientRequests, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
    // A Latin-1 calendar title or address: the bytes E9 stand alone.
    const std::string latin1 = "R\xE9union budg\xE9taire";
    struct Case {
        const char* name;
        std::function<void(RiloAPIClient&)> call;
    } cases[] = {
        {"post", [&](RiloAPIClient& c) { (void)c.liveAssist("so far", latin1, {latin1}, true); }},
        {"put", [&](RiloAPIClient& c) { c.resendVerification(latin1); }},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.signIn();
        try {
            c.call(*f.client);
            ADD_FAILURE() << c.name << ": nothing was refused";
        } catch (const RiloAPIError& error) {
            EXPECT_EQ(error.kind(), RiloAPIError::Kind::invalidRequestText) << c.name;
            EXPECT_STREQ(error.what(), "The request holds text that is not valid UTF-8") << c.name;
        }
        EXPECT_TRUE(f.service.requests().empty()) << c.name;
    }

    ClientFixture f;
    f.signIn("access-1", latin1);
    EXPECT_EQ(f.client->refreshSession(), RiloAPIClient::RefreshOutcome::noAnswer);
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(RiloAPIClientRequests, HeartbeatIntroducesTheDeviceOnlyWhenSignedIn) {
    ClientFixture f;
    f.client->sendDeviceHeartbeat();
    EXPECT_TRUE(f.service.requests().empty());

    f.signIn("access-1");
    f.client->sendDeviceHeartbeat();  // the unscripted 404 is ignored
    const auto sent = f.service.requests("POST", "/api/devices/heartbeat");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = sent.front().json();
    EXPECT_EQ(body["deviceName"], deviceName());
    EXPECT_EQ(body["osVersion"], osVersion());
    EXPECT_EQ(body["appVersion"], "0.1.0");
    EXPECT_EQ(sent.front().headerValues("Authorization"), std::vector<std::string>{"Bearer access-1"});
}

TEST(RiloAPIClientRequests, HeartbeatSwallowsTransportFailures) {
    platform::ManualScheduler scheduler;
    RiloAPIClient::Dependencies dependencies;
    dependencies.mainScheduler = &scheduler;
    RiloAPIClient offline("http://127.0.0.1:1", std::move(dependencies));
    offline.setAuthToken("access-1");
    offline.sendDeviceHeartbeat();
}

TEST(SystemDescription, VersionIsAlwaysThreeNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"15.0", "15.0.0"}, {"14.5.2", "14.5.2"}, {"12", "12.0.0"}, {"", "0.0.0"},
    };
    for (const auto& [release, version] : cases) EXPECT_EQ(versionTriple(release), version) << release;
}

// A base address from the settings that is no web address, or plain http to
// another machine, is never sent to: every request, the sign-in's first one
// included, says so instead of failing like a lost connection.
TEST(RiloAPIClientRequests, ABaseAddressThatIsNoWebAddressIsNeverSentTo) {
    ClientFixture f;
    const std::string hostAndPort = f.service.baseURL().substr(std::string("http://").size());
    for (const std::string& address :
         {hostAndPort, "ftp://" + hostAndPort, std::string("not a url"), std::string("http://service.example")}) {
        SCOPED_TRACE(address);
        RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = f.secrets;
        dependencies.mainScheduler = &f.scheduler;
        dependencies.runner = std::make_unique<testsupport::InlineRunner>();
        dependencies.notifications = &f.notifications;
        RiloAPIClient client(address, std::move(dependencies));
        client.setAuthToken("access-1");
        client.setRefreshToken("refresh-1");
        client.setTokenExpiresAt(f.now() + 3600);
        EXPECT_FALSE(client.hasUsableBaseURL());

        const std::function<void()> calls[] = {
            [&] { (void)client.requestDeviceCode(); },
            [&] { (void)client.getProfile(); },
            [&] { (void)directServicePost(client, "/api/chat", std::string("{}")); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "nothing was refused";
            } catch (const RiloAPIError& error) {
                EXPECT_EQ(error.kind(), RiloAPIError::Kind::invalidServiceAddress);
                EXPECT_STREQ(error.what(), "The service address in Wrenly's settings is not a valid web address.");
            }
        }
        EXPECT_EQ(client.refreshSession(), RiloAPIClient::RefreshOutcome::noAnswer);
    }
    EXPECT_TRUE(f.service.requests().empty());
}
