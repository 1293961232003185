// The user's small preferences outside the store (whether onboarding is
// done) as the application keeps them: in the settings file, where a user
// may also write them by hand.
#pragma once

#include <QSettings>
#include <string>

#include "RiloApp/UserDefaults.h"

namespace rilo {

class SettingsFileDefaults final : public UserDefaults {
public:
    explicit SettingsFileDefaults(QSettings& settings) : settings_(settings) {}
    // A yes/no setting (see yesNoSetting): false when absent or unreadable.
    bool boolForKey(const std::string& key) override;
    void setBool(const std::string& key, bool value) override;

private:
    QSettings& settings_;
};

}  // namespace rilo
