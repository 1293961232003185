// The application's one client of the maker's web service: JSON requests
// under "/api/" with a bearer access token, the session that token belongs to,
// its refresh (before expiry, on a timer, and once after HTTP 401), and every
// endpoint the application uses. Endpoint calls block and are made from
// worker threads; the refresh timer and the "sign in again" notification
// belong to the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/SecretStore.h"
#include "platform/net/Http.h"
#include "service/BackgroundRunner.h"
#include "service/RiloAPIError.h"
#include "service/RiloAPIRecords.h"
#include "service/SessionStore.h"

namespace rilo {

// Posted on the main thread when a new sign-in is needed.
inline constexpr const char* wrenlyRequiresAuth = "wrenlyRequiresAuth";
// Posted (no object) on the client's notification center by logout(), the
// user's own sign-out: what belongs to the account that was signed in goes
// with it. A session that merely ended (endSession) posts nothing.
inline constexpr const char* wrenlySignedOut = "wrenlySignedOut";

class RiloAPIClient {
public:
    using AuthResponse = rilo::AuthResponse;
    using UserProfile = rilo::UserProfile;
    using DevicePollResult = rilo::DevicePollResult;
    using LiveAssistResult = rilo::LiveAssistResult;
    using NoteItem = rilo::NoteItem;
    using DictionaryItem = rilo::DictionaryItem;
    using KnowledgeDoc = rilo::KnowledgeDoc;
    using DashboardData = rilo::DashboardData;

    // The service's origin when the settings name none.
    static constexpr const char* defaultBaseURL = "https://getwrenly.ai";

    struct Dependencies {
        std::shared_ptr<platform::SecretStore> secrets;         // where the session lives
        platform::Scheduler* mainScheduler = nullptr;           // the refresh timer and main-queue posts; required
        std::unique_ptr<BackgroundRunner> runner;               // the timer's refresh; a thread runner when empty
        platform::NotificationCenter* notifications = nullptr;  // the default center when empty
        // Where a warning about an answer goes: the system log under "API" when empty.
        std::function<void(const std::string&)> warn;
    };

    // `baseURL`: the origin every path is appended to (the default when none).
    // A base address that is no usable web address (serviceBaseURLProblem) is
    // kept but never sent to: every request then throws invalidServiceAddress.
    RiloAPIClient(std::optional<std::string> baseURL, Dependencies dependencies);
    RiloAPIClient(const RiloAPIClient&) = delete;
    RiloAPIClient& operator=(const RiloAPIClient&) = delete;
    ~RiloAPIClient();

    // Sets how the shared instance is made; the application calls it once at
    // start, with the base address from its settings, before the first shared().
    static void configureShared(std::optional<std::string> baseURL, platform::Scheduler& mainScheduler);
    // The one instance of the process, made on first use from the configuration
    // (throws std::logic_error when there is none), with the desktop's Secret Service.
    static RiloAPIClient& shared();

    [[nodiscard]] const std::string& baseURL() const { return baseURL_; }
    [[nodiscard]] bool hasUsableBaseURL() const { return hasUsableBaseURL_; }

    // --- Session ---------------------------------------------------------
    [[nodiscard]] std::optional<std::string> authToken() { return session_.authToken(); }
    void setAuthToken(std::optional<std::string> token) { session_.setAuthToken(std::move(token)); }
    [[nodiscard]] std::optional<std::string> refreshToken() { return session_.refreshToken(); }
    void setRefreshToken(std::optional<std::string> token) { session_.setRefreshToken(std::move(token)); }
    [[nodiscard]] double tokenExpiresAt() { return session_.tokenExpiresAt(); }
    void setTokenExpiresAt(double secondsSince1970) { session_.setTokenExpiresAt(secondsSince1970); }
    // An access token is stored, whatever its expiry.
    [[nodiscard]] bool isLoggedIn() { return session_.isLoggedIn(); }
    // What kept the stored session from being read; nothing when it was read.
    [[nodiscard]] std::optional<std::string> sessionReadFailure() { return session_.readFailure(); }
    // An access token is stored and not within 60 s of its expiry (or has none).
    [[nodiscard]] bool isSessionValid();
    // False when no Secret Service runs: the session ends with the process.
    [[nodiscard]] bool sessionOutlivesProcess() const { return session_.persistent(); }

    // Arms (or re-arms) the one-shot refresh timer on the main thread.
    void startRefreshTimer();
    void stopRefreshTimer();
    // True when new tokens were stored; false at once while another refresh is in flight.
    bool refreshAccessToken(std::stop_token stop = {});

    // How a refresh ended: new tokens stored; the service answered and would
    // not renew the session (or no refresh token is stored); or no usable
    // answer came (no connection, a time-out, a server error, a garbled
    // answer), which says nothing about the stored session.
    enum class RefreshOutcome { refreshed, refused, noAnswer };
    // A refresh that tells a refusal from a missing answer; joins one already
    // in flight and shares its outcome.
    RefreshOutcome refreshSession(std::stop_token stop = {});
    // The signed-in account as the service names it, learnt from the sign-in
    // or the profile; nullopt when not known. Forgotten with the session.
    [[nodiscard]] std::optional<std::string> accountId() { return session_.accountId(); }
    // This sign-in's local identifier, made when the user signed in;
    // nullopt when none is stored. Forgotten with the session.
    [[nodiscard]] std::optional<std::string> signInId() { return session_.signInId(); }
    // Gives a stored session that has no sign-in identifier (one stored
    // before there were any) its own; true when it made one.
    bool ensureSignInId();
    // Stops the timer and forgets the session; sends nothing. For a session
    // the service refused: what the account left on this machine stays.
    void endSession();
    // The user's own sign-out: ends the session and posts wrenlySignedOut.
    void logout();

    // --- Account and device ----------------------------------------------
    AuthResponse login(const std::string& email, const std::string& password, std::stop_token stop = {});
    AuthResponse signup(const std::string& email, const std::string& password, const std::string& fullName,
                        std::stop_token stop = {});
    bool verifyEmail(const std::string& code, const std::string& email, std::stop_token stop = {});
    void resendVerification(const std::string& email, std::stop_token stop = {});
    UserProfile getProfile(std::stop_token stop = {});
    DeviceCode requestDeviceCode(std::stop_token stop = {});
    DevicePollResult pollDeviceCode(const std::string& code, std::stop_token stop = {});
    // Never throws.
    void sendDeviceHeartbeat(std::stop_token stop = {}) noexcept;

    // --- Dictation -------------------------------------------------------
    // `context` is the focused application's context type ("email", "code", ...).
    std::string polish(const std::string& text, const std::string& context, const std::vector<std::string>& customWords,
                       std::stop_token stop = {});
    std::string askTransform(const std::string& selectedText, const std::string& voiceCommand,
                             const std::string& context, std::stop_token stop = {});
    std::string analyzeImage(const std::string& base64Image, const std::optional<std::string>& voiceCommand,
                             std::stop_token stop = {});

    // --- Meetings --------------------------------------------------------
    // A short-lived credential for the cloud streaming recogniser; no refresh,
    // no resend. Throws RiloError polishFailed on any other answer than a token.
    std::string fetchDeepgramToken(std::stop_token stop = {});
    LiveAssistResult liveAssist(const std::string& transcript, const std::optional<std::string>& meetingTitle,
                                const std::vector<std::string>& participants, bool allowWebSearch,
                                std::stop_token stop = {});
    // The new note's identifier (none unless the service answered 201 with a
    // string "id") and the answer's status.
    NoteCreation createNote(const std::string& title, const std::optional<std::string>& rawNotes,
                            const std::vector<std::string>& participants, std::optional<double> durationSeconds,
                            const std::optional<std::string>& meetingApp,
                            const std::optional<std::vector<nlohmann::json>>& segments, std::stop_token stop = {});
    void generateScorecard(const std::string& noteId, std::stop_token stop = {});

    // --- Notes library, dictionary, knowledge, dashboard -------------------
    std::vector<NoteItem> fetchNotes(std::stop_token stop = {});
    void deleteNote(const std::string& id, std::stop_token stop = {});
    std::vector<DictionaryItem> fetchDictionary(std::stop_token stop = {});
    std::optional<std::string> addDictionaryItem(const std::string& label, const std::optional<std::string>& value,
                                                 const std::string& category, std::stop_token stop = {});
    void deleteDictionaryItem(const std::string& id, std::stop_token stop = {});
    std::vector<KnowledgeDoc> fetchKnowledge(std::stop_token stop = {});
    std::optional<std::string> addKnowledge(const std::string& title, const std::optional<std::string>& content,
                                            const std::optional<std::string>& sourceUrl, std::stop_token stop = {});
    void deleteKnowledge(const std::string& id, std::stop_token stop = {});
    DashboardData fetchDashboard(std::stop_token stop = {});

private:
    struct Answer {
        std::string data;
        long status = 0;
    };

    Answer post(const std::string& path, const nlohmann::json& body, bool authenticated, std::stop_token stop);
    Answer get(const std::string& path, std::stop_token stop);
    Answer put(const std::string& path, const nlohmann::json& body, std::stop_token stop);
    Answer deleteRequest(const std::string& path, std::stop_token stop);
    Answer sendAuthenticated(platform::HttpRequest request, std::stop_token stop);
    Answer send(const platform::HttpRequest& request, std::stop_token stop);
    Answer retryOn401(const platform::HttpRequest& originalRequest, Answer first, std::stop_token stop);
    void handleAuthFailure();
    void ensureFreshToken(std::stop_token stop);
    // Runs a refresh, or with `joinInFlight` waits for the one in flight and shares its outcome.
    RefreshOutcome refresh(std::stop_token stop, bool joinInFlight);
    RefreshOutcome sendRefreshRequest(const std::string& refreshToken, std::stop_token stop);
    void storeRefreshTokenAndExpiry(const nlohmann::json& answer);
    // Keeps the account a sign-in answer's "user" names (its "id"), or forgets the one before.
    // A new sign-in: its account, and a new local identifier.
    void storeNewSignIn(const nlohmann::json& user);
    void armRefreshTimer();
    void postToClient(std::function<void()> work);
    [[nodiscard]] double now() const;
    platform::HttpRequest makeRequest(const char* method, const std::string& path, double timeoutSeconds) const;
    template <typename Record>
    std::vector<Record> readList(const std::string& path, const char* listKey, std::stop_token stop);
    void deleteAt(const std::string& path, const char* failureText, std::stop_token stop);
    std::optional<std::string> createdIdentifier(const Answer& answer) const;
    void warn(const std::string& text) const;
    // The session's token values, to be redacted from the service's error texts.
    [[nodiscard]] std::vector<std::string> sessionSecrets();

    std::string baseURL_;
    bool hasUsableBaseURL_;
    SessionStore session_;
    platform::Scheduler& scheduler_;
    platform::NotificationCenter& notifications_;
    std::function<void(const std::string&)> warn_;

    std::mutex refreshMutex_;
    std::condition_variable_any refreshFinished_;
    bool isRefreshing_ = false;
    std::uint64_t refreshCount_ = 0;  // refreshes finished so far
    RefreshOutcome lastRefreshOutcome_ = RefreshOutcome::noAnswer;
    std::atomic<bool> authFailurePending_{false};

    platform::Subscription refreshTimer_;  // main thread only
    std::stop_source lifetimeStop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<BackgroundRunner> runner_;  // last: joined before anything above goes away
};

}  // namespace rilo
