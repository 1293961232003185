// The small preferences kept in the settings file.
#include "RiloApp/SettingsFileDefaults.h"

#include "RiloApp/SettingValues.h"

namespace rilo {

bool SettingsFileDefaults::boolForKey(const std::string& key) {
    if (const auto set = setThisSession_.find(key); set != setThisSession_.end()) return set->second;
    const QString name = QString::fromStdString(key);
    const bool value = yesNoSetting(file_.settings(), name, false);
    // Said at each start, before onboarding is gone through again for a
    // file that cannot keep its end, so that the user can mend the line.
    if (!value && checkedThisSession_.insert(key).second) file_.canSetTopValue(name, "true");
    return value;
}

void SettingsFileDefaults::setBool(const std::string& key, bool value) {
    setThisSession_[key] = value;
    const QString name = QString::fromStdString(key);
    const QSettings& settings = file_.settings();
    if (settings.contains(name) && yesNoValue(settings.value(name)) == value) return;
    file_.setTopValue(name, value ? "true" : "false");
}

}  // namespace rilo
