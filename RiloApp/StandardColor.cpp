// The standard accent shades.
#include "RiloApp/StandardColor.h"

namespace rilo {

QColor standardColor(StandardColor color) {
    switch (color) {
        case StandardColor::orange: return QColor(255, 149, 0);
        case StandardColor::blue: return QColor(0, 122, 255);
        case StandardColor::red: return QColor(255, 59, 48);
        case StandardColor::purple: return QColor(175, 82, 222);
        case StandardColor::green: return QColor(52, 199, 89);
    }
    return {};
}

}  // namespace rilo
