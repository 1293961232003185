// The symbols the windows show (the product mark, check marks and rings, warnings, the
// browser glyph, the floating orb's and the meeting banner's glyphs), by the
// names the views use. A symbol comes from the
// desktop's freedesktop icon theme when it has a match, tinted to the wanted
// colour, and is drawn here otherwise, so that every view has its glyph.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace rilo {

// Whether `name` is one of the symbols known here (others draw as a dot).
[[nodiscard]] bool hasSymbol(const QString& name);

// A square pixmap of `size` logical pixels, for a screen of `devicePixelRatio`.
[[nodiscard]] QPixmap symbolImage(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace rilo
