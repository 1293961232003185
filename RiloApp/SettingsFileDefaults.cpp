// The small preferences kept in the settings file.
#include "RiloApp/SettingsFileDefaults.h"

#include "RiloApp/SettingValues.h"

namespace rilo {

bool SettingsFileDefaults::boolForKey(const std::string& key) {
    return yesNoSetting(settings_, QString::fromStdString(key), false);
}

void SettingsFileDefaults::setBool(const std::string& key, bool value) {
    settings_.setValue(QString::fromStdString(key), value);
    settings_.sync();
}

}  // namespace rilo
