// A client pointed at the local web service, on virtual time, with its own
// notification center and an in-memory Secret Service.
#pragma once

#include <memory>

#include "InlineRunner.h"
#include "LocalWebService.h"
#include "platform/foundation/ManualScheduler.h"
#include "service/RiloAPIClient.h"
#include "service/SystemDescription.h"

namespace testsupport {

struct ClientFixture {
    LocalWebService service;
    platform::ManualScheduler scheduler;
    std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
    platform::NotificationCenter notifications;
    std::vector<std::string> warnings;  // the client's warnings about answers
    std::unique_ptr<rilo::RiloAPIClient> client = makeClient();
    int requiresAuthPosts = 0;
    platform::Subscription watch = notifications.addObserver(
        rilo::wrenlyRequiresAuth, [this](const platform::Notification&) { ++requiresAuthPosts; });

    std::unique_ptr<rilo::RiloAPIClient> makeClient() {
        rilo::RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = secrets;
        dependencies.mainScheduler = &scheduler;
        dependencies.runner = std::make_unique<InlineRunner>();
        dependencies.notifications = &notifications;
        dependencies.warn = [this](const std::string& text) { warnings.push_back(text); };
        return std::make_unique<rilo::RiloAPIClient>(service.baseURL(), std::move(dependencies));
    }

    [[nodiscard]] double now() const {
        return std::chrono::duration<double>(scheduler.clock().now().time_since_epoch()).count();
    }
    // A signed-in session whose token is good for another hour.
    void signIn(const std::string& token = "access-1", const std::string& refresh = "refresh-1") {
        client->setAuthToken(token);
        client->setRefreshToken(refresh);
        client->setTokenExpiresAt(now() + 3600);
    }
};

}  // namespace testsupport
