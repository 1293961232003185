// One read-only line of the General tab's "Keyboard Shortcuts" section: the
// keys on a tinted cap, then what they do and how.
#pragma once

#include <QWidget>

namespace rilo {

class ShortcutRow : public QWidget {
public:
    ShortcutRow(const QString& keys, const QString& action, const QString& detail, QWidget* parent = nullptr);

    static constexpr int keyColumnWidth = 130;
};

}  // namespace rilo
