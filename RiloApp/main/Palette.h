// The main window's fixed dark colour table. It does not follow the desktop's
// appearance: the window is dark whatever the user chose. Every colour is
// made once, on first use.
#pragma once

#include <QColor>

namespace rilo {

struct Palette {
    static const QColor& bg();             // window and content background
    static const QColor& sidebar();        // sidebar background
    static const QColor& card();           // card fill
    static const QColor& border();         // borders and dividers
    static const QColor& textPri();        // primary text
    static const QColor& textSec();        // secondary text
    static const QColor& textTer();        // tertiary text
    static const QColor& accent();         // green accent
    static const QColor& flame();          // orange accent: the standard orange
    static const QColor& tabActive();      // fill of the selected tab
    static const QColor& tabActiveText();  // label of the selected tab
};

}  // namespace rilo
