// The user's small preferences outside the store (whether onboarding is
// done) as the application keeps them: in the settings file, where a user
// may also write them by hand.
#pragma once

#include <map>
#include <set>
#include <string>

#include "RiloApp/SettingsFile.h"
#include "RiloApp/UserDefaults.h"

namespace rilo {

class SettingsFileDefaults final : public UserDefaults {
public:
    explicit SettingsFileDefaults(SettingsFile& file) : file_(file) {}
    // A yes/no setting (see yesNoSetting): false when absent or unreadable;
    // what this session set, also when the file could not take it. A flag
    // that is not set is one the session may set (onboarding's end): where
    // the file cannot take it, its first reading says so in the debug log.
    bool boolForKey(const std::string& key) override;
    // Changes only the key's own line of the file (SettingsFile::setTopValue),
    // and none when the line already says so in the user's words.
    void setBool(const std::string& key, bool value) override;

private:
    SettingsFile& file_;
    std::map<std::string, bool> setThisSession_;
    std::set<std::string> checkedThisSession_;
};

}  // namespace rilo
