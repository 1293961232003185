// Shortest round-trip texts through std::to_chars, which picks the fewest
// digits that still read back as the same value of the given width.
#include "Sonavex/shared/NumberText.h"

#include <charconv>
#include <cmath>

namespace sonavex {

namespace {

template <class T>
std::string shortestText(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string numberText(float value) {
    return shortestText(value);
}

std::string numberText(double value) {
    return shortestText(value);
}

}  // namespace sonavex
