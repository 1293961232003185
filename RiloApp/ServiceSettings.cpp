// Reading the web service's base address from the settings.
#include "RiloApp/ServiceSettings.h"

#include "RiloApp/SettingValues.h"
#include "core/DebugLog.h"
#include "platform/foundation/CommentHint.h"
#include "platform/foundation/Redaction.h"
#include "service/RiloAPIClient.h"
#include "service/ServiceURL.h"

namespace rilo {

std::string serviceBaseURL(const QSettings& settings) {
    // The settings file splits an unquoted value at its commas, which an
    // address may hold; it is read back as it was written.
    const QVariant stored = settings.value(serviceBaseURLKey);
    const QString written =
        stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(',') : stored.toString();
    QString value = written.trimmed();
    while (value.endsWith('/')) value.chop(1);
    if (value.isEmpty()) return RiloAPIClient::defaultBaseURL;
    // The line names the value as written, so that the user can find the
    // typo, but never with the password an address may carry.
    if (const auto problem = serviceBaseURLProblem(value.toStdString()))
        wrenlyLog(std::string("[Wrenly] The setting ") + serviceBaseURLKey + " is " +
                  settingTextForLog(QString::fromStdString(platform::redactAddressPassword(written.toStdString()))) +
                  ", which is not used: " + *problem + platform::commentHint(written.toStdString()));
    return value.toStdString();
}

}  // namespace rilo
