// Reading the web service's base address from the settings.
#include "RiloApp/ServiceSettings.h"

#include "RiloApp/SettingValues.h"
#include "core/DebugLog.h"
#include "service/RiloAPIClient.h"
#include "service/ServiceURL.h"

namespace rilo {

std::string serviceBaseURL(const QSettings& settings) {
    QString value = settingText(settings.value(serviceBaseURLKey)).trimmed();
    while (value.endsWith('/')) value.chop(1);
    if (value.isEmpty()) return RiloAPIClient::defaultBaseURL;
    if (const auto problem = serviceBaseURLProblem(value.toStdString()))
        wrenlyLog(std::string("[Wrenly] The setting ") + serviceBaseURLKey + " is " +
                  settingTextForLog(settings.value(serviceBaseURLKey)) + ", which is not used: " + *problem);
    return value.toStdString();
}

}  // namespace rilo
