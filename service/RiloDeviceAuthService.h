// The web client as the device sign-in's service: the sign-in window's model
// talks to the shared client through it.
#pragma once

#include "service/DeviceAuthService.h"
#include "service/RiloAPIClient.h"

namespace rilo {

class RiloDeviceAuthService final : public DeviceAuthService {
public:
    explicit RiloDeviceAuthService(RiloAPIClient& client) : client_(client) {}
    DeviceCode requestDeviceCode(std::stop_token stop) override { return client_.requestDeviceCode(stop); }
    DevicePollResult pollDeviceCode(const std::string& code, std::stop_token stop) override {
        return client_.pollDeviceCode(code, stop);
    }
    void storeAccessToken(const std::string& token) override { client_.setAuthToken(token); }
    std::string baseURL() const override { return client_.baseURL(); }

private:
    RiloAPIClient& client_;
};

}  // namespace rilo
