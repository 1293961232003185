// The desktop's standard accent colours, one table for every view that names
// "the standard orange" or "the standard blue", so they all show one shade.
#pragma once

#include <QColor>

namespace rilo {

enum class StandardColor { orange, blue, red, purple, green };

[[nodiscard]] QColor standardColor(StandardColor color);

}  // namespace rilo
