// Reading the web service's base address from the settings.
#include "RiloApp/ServiceSettings.h"

#include "service/RiloAPIClient.h"

namespace rilo {

std::string serviceBaseURL(const QSettings& settings) {
    QString value = settings.value(serviceBaseURLKey).toString().trimmed();
    while (value.endsWith('/')) value.chop(1);
    if (value.isEmpty()) return RiloAPIClient::defaultBaseURL;
    return value.toStdString();
}

}  // namespace rilo
