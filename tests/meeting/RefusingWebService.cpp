#include "tests/meeting/RefusingWebService.h"

#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/SecretStore.h"
#include "service/RiloAPIClient.h"
#include "tests/service/InlineRunner.h"
#include "LocalWebService.h"

namespace meetingtest {

struct RefusingWebService::Parts {
    testsupport::LocalWebService service;
    platform::ManualScheduler scheduler;  // the client posts nothing the token request needs
    platform::NotificationCenter notifications;
    std::unique_ptr<rilo::RiloAPIClient> client;
};

RefusingWebService::RefusingWebService() : parts_(std::make_unique<Parts>()) {
    parts_->service.script("POST", "/api/deepgram/token",
                           {testsupport::ScriptedAnswer::json(401, {{"error", "Not signed in"}})});
    rilo::RiloAPIClient::Dependencies dependencies;
    dependencies.secrets = std::make_shared<platform::InMemorySecretStore>();
    dependencies.mainScheduler = &parts_->scheduler;
    dependencies.runner = std::make_unique<testsupport::InlineRunner>();
    dependencies.notifications = &parts_->notifications;
    parts_->client = std::make_unique<rilo::RiloAPIClient>(parts_->service.baseURL(), std::move(dependencies));
}

RefusingWebService::~RefusingWebService() = default;

std::string RefusingWebService::fetchStreamingToken(std::stop_token stop) {
    return parts_->client->fetchDeepgramToken(stop);
}

std::size_t RefusingWebService::tokenRequests() const {
    return parts_->service.requests("POST", "/api/deepgram/token").size();
}

}  // namespace meetingtest
