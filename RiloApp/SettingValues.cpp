// Yes/no settings and the log lines about values that cannot be read.
#include "RiloApp/SettingValues.h"

#include <QStringList>

#include "core/DebugLog.h"
#include "platform/foundation/CommentHint.h"
#include "platform/foundation/OneLine.h"

namespace rilo {

namespace {

constexpr qsizetype longestLoggedValue = 200;

}  // namespace

QString settingText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(", ");
    return value.toString();
}

std::optional<bool> yesNoValue(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString word = settingText(value).trimmed().toLower();
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
    return std::nullopt;
}

bool yesNoSetting(const QSettings& settings, const QString& key, bool fallback) {
    if (!settings.contains(key)) return fallback;
    const QVariant value = settings.value(key);
    if (const auto meant = yesNoValue(value)) return *meant;
    wrenlyLog("[Wrenly] The setting " + key.toStdString() + " is " + settingTextForLog(value) +
              ", which is not yes or no; using " + (fallback ? "yes" : "no") +
              platform::commentHint(settingText(value).toStdString()));
    return fallback;
}

std::string settingTextForLog(const QVariant& value) {
    QString text = settingText(value);
    if (text.size() > longestLoggedValue) {
        qsizetype end = longestLoggedValue;
        if (text.at(end - 1).isHighSurrogate()) --end;
        text = text.left(end) + QString::fromUtf8("…");
    }
    return "\"" + platform::oneLine(text.toStdString()) + "\"";
}

}  // namespace rilo
