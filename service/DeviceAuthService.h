// What the device sign-in needs of the web service: a code, the answer to a
// poll, and a place to keep the approved access token. The web client serves
// it in the application (RiloDeviceAuthService); tests hand in a script.
#pragma once

#include <stop_token>
#include <string>

#include "service/RiloAPIRecords.h"

namespace rilo {

class DeviceAuthService {
public:
    virtual ~DeviceAuthService() = default;
    // Blocking; called off the main thread. Throw on failure.
    [[nodiscard]] virtual DeviceCode requestDeviceCode(std::stop_token stop) = 0;
    [[nodiscard]] virtual DevicePollResult pollDeviceCode(const std::string& code, std::stop_token stop) = 0;
    // Called on the main thread once the device was approved.
    virtual void storeAccessToken(const std::string& token) = 0;
    // The service's base address: its host is the one verification pages may live on.
    [[nodiscard]] virtual std::string baseURL() const = 0;
};

}  // namespace rilo
