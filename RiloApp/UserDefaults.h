// The user's small preferences outside the store (whether onboarding is done),
// kept by the desktop's settings file in the application; tests keep them in
// memory.
#pragma once

#include <string>

namespace rilo {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // False when the key is absent.
    [[nodiscard]] virtual bool boolForKey(const std::string& key) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
};

}  // namespace rilo
