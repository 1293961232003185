// One statistic of the home page in one line: a symbol, the number (already
// formatted) and the word after it. It has no padding or background of its
// own; the page lines several up side by side.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>

namespace rilo {

class StatPill : public QWidget {
public:
    StatPill(const std::string& icon, const QColor& color, const std::string& value, const std::string& label,
             QWidget* parent = nullptr);
};

}  // namespace rilo
