// Reading values that people write by hand into the settings file
// (~/.config/ai.getwrenly.wrenly.conf). Qt's own conversion to a Boolean
// counts only "false", "0" and an empty value as no, so a setting written
// "no" or "off" would quietly stay on; these readers take what people write
// and name in the debug log whatever they cannot take.
#pragma once

#include <QSettings>
#include <QString>
#include <optional>
#include <string>

namespace rilo {

// A yes/no setting: true/false, yes/no, on/off or 1/0 in any case (and the
// Booleans the application writes itself). `fallback` when the key is absent,
// and also for any other value, which one debug-log line then names with its key.
[[nodiscard]] bool yesNoSetting(const QSettings& settings, const QString& key, bool fallback);
// What a stored value says as a yes/no setting, and nothing (and no log
// line) for any other value.
[[nodiscard]] std::optional<bool> yesNoValue(const QVariant& value);

// A stored value as text; an unquoted comma in the file makes a list of a
// value, which comes back joined with ", ".
[[nodiscard]] QString settingText(const QVariant& value);

// A stored value as a debug-log line shows it: in quotes, on one line (a
// line break written out as "\n"), and cut short when long, since the file
// may hold anything.
[[nodiscard]] std::string settingTextForLog(const QVariant& value);

}  // namespace rilo
