// The client's transport (request functions, the single resend after 401),
// the session it keeps and the token refresh with its timer.
#include "service/RiloAPIClient.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/RiloConstants.h"
#include "platform/foundation/CancellationError.h"
#include "service/AnswerHandling.h"
#include "service/ServiceURL.h"

namespace rilo {

using nlohmann::json;

namespace {

constexpr double postTimeout = 20;
constexpr double otherTimeout = 15;
constexpr double freshnessMargin = 120;  // refresh first when the token expires sooner
constexpr double validityMargin = 60;
constexpr double refreshLead = 300;  // the timer refreshes this long before expiry
constexpr double shortestTimerDelay = 60;
constexpr double timerDelayWithoutExpiry = 3000;

// A request body as JSON text. Text that is not UTF-8 (from a calendar file or
// a pasted note, say) cannot be sent as JSON: that is said plainly, not with
// the JSON library's own message.
std::string bodyText(const json& body) {
    try {
        return body.dump();
    } catch (const json::type_error&) {
        throw RiloAPIError::invalidRequestText();
    }
}

bool isAuthorization(const std::pair<std::string, std::string>& header) {
    const std::string& name = header.first;
    static constexpr std::string_view wanted = "authorization";
    return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

void setBearer(platform::HttpRequest& request, const std::string& token) {
    std::erase_if(request.headers, isAuthorization);
    request.headers.emplace_back("Authorization", "Bearer " + token);
}

struct SharedConfiguration {
    std::mutex mutex;
    std::optional<std::string> baseURL;
    platform::Scheduler* scheduler = nullptr;
    std::unique_ptr<RiloAPIClient> instance;
};

SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration configuration;
    return configuration;
}

}  // namespace

RiloAPIClient::RiloAPIClient(std::optional<std::string> baseURL, Dependencies dependencies)
    : baseURL_(baseURL.value_or(defaultBaseURL)),
      hasUsableBaseURL_(!serviceBaseURLProblem(baseURL_)),
      session_(dependencies.secrets ? std::move(dependencies.secrets)
                                    : std::make_shared<platform::InMemorySecretStore>()),
      scheduler_(dependencies.mainScheduler
                     ? *dependencies.mainScheduler
                     : throw std::invalid_argument("RiloAPIClient needs the main thread's scheduler")),
      notifications_(dependencies.notifications ? *dependencies.notifications
                                                : platform::NotificationCenter::defaultCenter()),
      warn_(std::move(dependencies.warn)),
      runner_(dependencies.runner ? std::move(dependencies.runner) : std::make_unique<ThreadRunner>()) {}

RiloAPIClient::~RiloAPIClient() {
    lifetimeStop_.request_stop();
    refreshFinished_.notify_all();
    runner_.reset();
}

void RiloAPIClient::configureShared(std::optional<std::string> baseURL, platform::Scheduler& mainScheduler) {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    configuration.baseURL = std::move(baseURL);
    configuration.scheduler = &mainScheduler;
}

RiloAPIClient& RiloAPIClient::shared() {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    if (!configuration.instance) {
        if (!configuration.scheduler) throw std::logic_error("RiloAPIClient::shared() used before configureShared()");
        Dependencies dependencies;
        dependencies.secrets = platform::makeDesktopSecretStore(std::string(RiloConstants::bundleIdentifier));
        dependencies.mainScheduler = configuration.scheduler;
        configuration.instance = std::make_unique<RiloAPIClient>(configuration.baseURL, std::move(dependencies));
    }
    return *configuration.instance;
}

double RiloAPIClient::now() const {
    return std::chrono::duration<double>(scheduler_.clock().now().time_since_epoch()).count();
}

void RiloAPIClient::postToClient(std::function<void()> work) {
    scheduler_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

// --- Request functions -----------------------------------------------------

platform::HttpRequest RiloAPIClient::makeRequest(const char* method, const std::string& path,
                                                 double timeoutSeconds) const {
    if (!hasUsableBaseURL_) throw RiloAPIError::invalidServiceAddress();
    platform::HttpRequest request;
    request.method = method;
    request.url = baseURL_ + path;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

RiloAPIClient::Answer RiloAPIClient::send(const platform::HttpRequest& request, std::stop_token stop) {
    auto response = platform::performRequest(request, stop);
    return Answer{std::move(response.body), response.statusCode};
}

RiloAPIClient::Answer RiloAPIClient::sendAuthenticated(platform::HttpRequest request, std::stop_token stop) {
    if (auto token = session_.authToken()) setBearer(request, *token);
    return retryOn401(request, send(request, stop), stop);
}

RiloAPIClient::Answer RiloAPIClient::post(const std::string& path, const json& body, bool authenticated,
                                          std::stop_token stop) {
    auto text = bodyText(body);  // throws before anything is sent when the body cannot be written
    if (authenticated) ensureFreshToken(stop);
    auto request = makeRequest("POST", path, postTimeout);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(text);
    if (!authenticated) return send(request, stop);
    return sendAuthenticated(std::move(request), stop);
}

RiloAPIClient::Answer RiloAPIClient::get(const std::string& path, std::stop_token stop) {
    ensureFreshToken(stop);
    return sendAuthenticated(makeRequest("GET", path, otherTimeout), stop);
}

RiloAPIClient::Answer RiloAPIClient::put(const std::string& path, const json& body, std::stop_token stop) {
    auto request = makeRequest("PUT", path, otherTimeout);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = bodyText(body);
    return send(request, stop);
}

RiloAPIClient::Answer RiloAPIClient::deleteRequest(const std::string& path, std::stop_token stop) {
    ensureFreshToken(stop);
    return sendAuthenticated(makeRequest("DELETE", path, otherTimeout), stop);
}

RiloAPIClient::Answer RiloAPIClient::retryOn401(const platform::HttpRequest& originalRequest, Answer first,
                                                std::stop_token stop) {
    if (first.status != 401 || !session_.refreshToken()) return first;
    const bool refreshed = refresh(stop, /*joinInFlight=*/true) == RefreshOutcome::refreshed;
    auto token = session_.authToken();
    if (refreshed && token) {
        startRefreshTimer();
        auto resend = originalRequest;
        setBearer(resend, *token);
        return send(resend, stop);
    }
    platform::checkCancellation(stop);
    handleAuthFailure();
    return first;
}

void RiloAPIClient::handleAuthFailure() {
    // Requests failing together ask for one sign-in, not one each.
    if (authFailurePending_.exchange(true)) return;
    postToClient([this] {
        authFailurePending_ = false;
        notifications_.post(wrenlyRequiresAuth);
    });
}

// --- Session and refresh ---------------------------------------------------

bool RiloAPIClient::isSessionValid() {
    if (!session_.authToken()) return false;
    const double expiresAt = session_.tokenExpiresAt();
    if (!(expiresAt > 0)) return true;
    return now() < expiresAt - validityMargin;
}

void RiloAPIClient::ensureFreshToken(std::stop_token stop) {
    if (!session_.authToken() || !session_.refreshToken()) return;
    const double expiresAt = session_.tokenExpiresAt();
    if (expiresAt > 0 && expiresAt - now() < freshnessMargin) (void)refreshAccessToken(stop);
}

bool RiloAPIClient::refreshAccessToken(std::stop_token stop) {
    return refresh(stop, /*joinInFlight=*/false) == RefreshOutcome::refreshed;
}

RiloAPIClient::RefreshOutcome RiloAPIClient::refreshSession(std::stop_token stop) {
    return refresh(stop, /*joinInFlight=*/true);
}

RiloAPIClient::RefreshOutcome RiloAPIClient::refresh(std::stop_token stop, bool joinInFlight) {
    std::optional<std::string> refreshToken;
    {
        std::unique_lock lock(refreshMutex_);
        if (isRefreshing_) {
            if (!joinInFlight) return RefreshOutcome::noAnswer;
            const auto finishedBefore = refreshCount_;
            refreshFinished_.wait(lock, stop, [&] { return refreshCount_ != finishedBefore; });
            return refreshCount_ != finishedBefore ? lastRefreshOutcome_ : RefreshOutcome::noAnswer;
        }
        refreshToken = session_.refreshToken();
        if (!refreshToken) return RefreshOutcome::refused;
        isRefreshing_ = true;
    }
    auto outcome = RefreshOutcome::noAnswer;
    try {
        outcome = sendRefreshRequest(*refreshToken, stop);
    } catch (const std::exception&) {
        outcome = RefreshOutcome::noAnswer;  // no connection, a time-out, a cancelled request
    }
    {
        std::lock_guard lock(refreshMutex_);
        isRefreshing_ = false;
        lastRefreshOutcome_ = outcome;
        ++refreshCount_;
    }
    refreshFinished_.notify_all();
    return outcome;
}

RiloAPIClient::RefreshOutcome RiloAPIClient::sendRefreshRequest(const std::string& refreshToken, std::stop_token stop) {
    auto request = makeRequest("POST", "/api/auth/refresh", otherTimeout);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = bodyText(json{{"refreshToken", refreshToken}});
    const auto answer = send(request, stop);
    // A client error is the service's verdict on the refresh token; a server
    // error or a garbled answer is trouble on the way and says nothing about it.
    if (answer.status >= 400 && answer.status < 500) return RefreshOutcome::refused;
    if (answer.status != 200) return RefreshOutcome::noAnswer;
    const auto object = answers::object(answer.data);
    if (!object) return RefreshOutcome::noAnswer;
    const auto token = stringMember(*object, "token");
    if (!token) return RefreshOutcome::noAnswer;
    session_.setAuthToken(*token);
    storeRefreshTokenAndExpiry(*object);
    return RefreshOutcome::refreshed;
}

std::vector<std::string> RiloAPIClient::sessionSecrets() {
    std::vector<std::string> secrets;
    for (auto token : {session_.authToken(), session_.refreshToken()})
        if (token) secrets.push_back(std::move(*token));
    return secrets;
}

void RiloAPIClient::storeRefreshTokenAndExpiry(const json& answer) {
    if (auto refreshToken = stringMember(answer, "refreshToken")) session_.setRefreshToken(*refreshToken);
    if (auto expiresAt = numberMember(answer, "expiresAt")) session_.setTokenExpiresAt(*expiresAt);
}

void RiloAPIClient::startRefreshTimer() {
    // Posted even from the main thread, so that arming and stopping keep their order.
    postToClient([this] { armRefreshTimer(); });
}

void RiloAPIClient::stopRefreshTimer() {
    postToClient([this] { refreshTimer_.cancel(); });
}

void RiloAPIClient::armRefreshTimer() {
    refreshTimer_.cancel();
    const double expiresAt = session_.tokenExpiresAt();
    double delay = timerDelayWithoutExpiry;
    if (expiresAt > 0) delay = std::max(expiresAt - now() - refreshLead, shortestTimerDelay);
    refreshTimer_ = scheduler_.after(platform::Seconds(delay), [this] {
        runner_->run([this, stop = lifetimeStop_.get_token()] {
            // A refresh already in flight (before a request) decides for the timer too.
            const bool refreshed = refresh(stop, /*joinInFlight=*/true) == RefreshOutcome::refreshed;
            if (stop.stop_requested()) return;
            postToClient([this, refreshed] {
                if (refreshed)
                    armRefreshTimer();
                else
                    handleAuthFailure();
            });
        });
    });
}

void RiloAPIClient::storeNewSignIn(const json& user) {
    // A new sign-in names its account, or leaves it unknown; never the one before.
    auto id = stringMember(user, "id");
    session_.setAccountId(id && !id->empty() ? id : std::nullopt);
    (void)session_.makeSignInId();
}

bool RiloAPIClient::ensureSignInId() {
    if (session_.signInId()) return false;
    (void)session_.makeSignInId();
    return true;
}

void RiloAPIClient::endSession() {
    stopRefreshTimer();
    session_.setAuthToken(std::nullopt);
    session_.setRefreshToken(std::nullopt);
    session_.setTokenExpiresAt(0);
    session_.setAccountId(std::nullopt);
    session_.setSignInId(std::nullopt);
}

void RiloAPIClient::logout() {
    endSession();
    notifications_.post(wrenlySignedOut);
}

}  // namespace rilo
