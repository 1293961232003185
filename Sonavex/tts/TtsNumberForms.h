// Written forms that join several numbers into one thing to be read whole:
// telephone numbers, dates, network addresses and signed numbers. The
// synthesis front end reads them before its range, decimal and whole-number
// steps would take them apart ("212-555-0199" is no range, "10.0.0.254" no
// decimal). Each step takes the current text and returns the new one, leaves
// whatever it cannot read as it was, and can carry positions of its text to
// the same places in its result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex {

class TtsNumberForms {
public:
    // Steps that carry `positions` (ascending bytes of each step's text, may
    // be null) to the same places in the step's result.
    explicit TtsNumberForms(std::vector<std::size_t>* positions = nullptr) noexcept : positions_(positions) {}

    // "(212) 555-0199", "212-555-0199", "212.555.0199", "+44 20 7946 0018":
    // digit by digit, group by group.
    [[nodiscard]] std::string processTelephoneNumbers(std::string_view text) const;
    // "2024-01-15", "05/11/2023", "05.11.2023": dates that exist, with a
    // four-digit year.
    [[nodiscard]] std::string processDates(std::string_view text) const;
    // "10.0.0.254": digit by digit with "dot", unless a version is announced.
    [[nodiscard]] std::string processNetworkAddresses(std::string_view text) const;
    // "-8", "(-2.5": a sign that starts a number reads "minus".
    [[nodiscard]] std::string processSigns(std::string_view text) const;

private:
    std::vector<std::size_t>* positions_ = nullptr;
};

}  // namespace sonavex
