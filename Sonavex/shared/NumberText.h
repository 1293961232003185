// How the speech package writes numbers inside its messages: the shortest
// decimal text that reads back as the same value, with ".0" on whole numbers
// so that a float never looks like an integer, and "inf", "-inf" and "nan"
// for the values that have no digits.
#pragma once

#include <string>

namespace sonavex {

[[nodiscard]] std::string numberText(float value);
[[nodiscard]] std::string numberText(double value);

}  // namespace sonavex
