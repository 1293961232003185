// The wording steps of the synthesis text preprocessor: currency amounts,
// percentages, clock times, fractions, ordinals, decimals, units,
// abbreviations and whole numbers rewritten as English words. The
// preprocessor calls them in a fixed order; each takes the current text and
// returns the new one, and leaves whatever it cannot read as it was. A step
// whose search gives up on hostile text (ICU's stack or time limit) returns
// its text unchanged and logs a warning. The steps can carry positions of
// their text to the same places in their result; one inside a rewritten
// stretch moves to the start of its words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonavex {

struct TtsUnitTable {
    std::vector<std::pair<std::string_view, std::string_view>> units;  // key, name
    bool namesTakePlural = true;
};

class TtsWordingSteps {
public:
    // Patterns are compiled once per process and shared by default; compiling
    // them on every call gives the same text and serves as a baseline.
    enum class Patterns { compiledOnce, compiledPerCall };

    explicit TtsWordingSteps(Patterns patterns = Patterns::compiledOnce) noexcept : patterns_(patterns) {}
    // Steps that carry `positions` (ascending bytes of each step's text) to
    // the same places in the step's result.
    explicit TtsWordingSteps(std::vector<std::size_t>* positions) noexcept : positions_(positions) {}

    [[nodiscard]] std::string processCurrencies(std::string_view text) const;
    [[nodiscard]] std::string processPercentages(std::string_view text) const;
    // 24-hour times with optional seconds, and times before am or pm.
    [[nodiscard]] std::string processTimes(std::string_view text) const;
    [[nodiscard]] std::string processFractions(std::string_view text) const;
    [[nodiscard]] std::string processOrdinals(std::string_view text) const;
    // "km/h" after a number becomes "km per hour", for the unit step to name.
    [[nodiscard]] std::string processPerUnits(std::string_view text) const;
    [[nodiscard]] std::string processDecimalNumbers(std::string_view text) const;
    [[nodiscard]] std::string processUnits(std::string_view text, const TtsUnitTable& table) const;
    [[nodiscard]] std::string processCommonAbbreviations(std::string_view text) const;
    [[nodiscard]] std::string spellOutWholeNumbers(std::string_view text) const;

    // The English plural of a unit name.
    [[nodiscard]] static std::string pluralize(std::string_view name);

    [[nodiscard]] static const TtsUnitTable& weightUnits();
    [[nodiscard]] static const TtsUnitTable& volumeUnits();
    [[nodiscard]] static const TtsUnitTable& lengthUnits();
    [[nodiscard]] static const TtsUnitTable& temperatureUnits();
    [[nodiscard]] static const TtsUnitTable& timeUnits();

private:
    Patterns patterns_ = Patterns::compiledOnce;
    std::vector<std::size_t>* positions_ = nullptr;
};

}  // namespace sonavex
