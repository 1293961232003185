// Reading the web service's base address from the settings.
#include "RiloApp/ServiceSettings.h"

#include "RiloApp/SettingValues.h"
#include "core/DebugLog.h"
#include "service/RiloAPIClient.h"
#include "service/ServiceURL.h"

namespace rilo {

std::string serviceBaseURL(const QSettings& settings) {
    // The settings file splits an unquoted value at its commas, which an
    // address may hold; it is read back as it was written.
    const QVariant stored = settings.value(serviceBaseURLKey);
    QString value =
        (stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(',') : stored.toString()).trimmed();
    while (value.endsWith('/')) value.chop(1);
    if (value.isEmpty()) return RiloAPIClient::defaultBaseURL;
    if (const auto problem = serviceBaseURLProblem(value.toStdString()))
        wrenlyLog(std::string("[Wrenly] The setting ") + serviceBaseURLKey + " is " +
                  settingTextForLog(settings.value(serviceBaseURLKey)) + ", which is not used: " + *problem);
    return value.toStdString();
}

}  // namespace rilo
