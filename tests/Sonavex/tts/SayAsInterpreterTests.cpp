#include "Sonavex/tts/SayAsInterpreter.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>
#include <string>

namespace sonavex {
namespace {

struct SayAsCase {
    std::string content;
    std::string interpretAs;
    std::optional<std::string> format;
    std::string expected;
};

void expectRenderings(const std::vector<SayAsCase>& cases) {
    for (const auto& c : cases) {
        const auto format = c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, format), c.expected)
            << c.interpretAs << " '" << c.content << "' " << c.format.value_or("");
    }
}

TEST(SayAsInterpreterTest, DispatchCharactersCardinalsAndOrdinals) {
    expectRenderings({
        {" 3 ", " ORDINAL\t", std::nullopt, "third"},
        {" $5 ", "currency", std::nullopt, " $5 "},
        {"ABC", "characters", std::nullopt, "A B C"},
        {"A B", "spell-out", std::nullopt, "A   B"},
        {"e\u0301!", "characters", std::nullopt, "e\u0301 !"},
        {"-5", "cardinal", std::nullopt, "minus five"},
        {"5-3", "cardinal", std::nullopt, "5-3"},
        {"abc", "number", std::nullopt, "abc"},
        {"1,000,000", "cardinal", std::nullopt, "one million"},
        {"12.34", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"999999999999999999", "cardinal", std::nullopt,
         "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred ninety-nine billion nine "
         "hundred ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine"},
        {"1000000000000000000", "cardinal", std::nullopt, "1000000000000000000"},
        {"9223372036854775807", "cardinal", std::nullopt, "9223372036854775807"},
        {"-9223372036854775808", "cardinal", std::nullopt, "-9223372036854775808"},
        {"٣", "cardinal", std::nullopt, "٣"},
        {"21st", "ordinal", std::nullopt, "twenty-first"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"20", "ordinal", std::nullopt, "twentieth"},
        {"-3", "ordinal", std::nullopt, "third"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"40", "ordinal", std::nullopt, "fortieth"},
        {"1000", "ordinal", std::nullopt, "one thousandth"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"1000000000000000000", "ordinal", std::nullopt, "1000000000000000000th"},
        {"th", "ordinal", std::nullopt, "th"},
    });
}

TEST(SayAsInterpreterTest, DigitsAndTelephone) {
    expectRenderings({
        {"2024", "digits", std::nullopt, "two zero two four"},
        {"12a3", "digits", std::nullopt, "one two three"},
        {"abc", "digits", std::nullopt, ""},
        {"+1 (555) 123-4567", "telephone", std::nullopt, "one five five five one two three four five six seven"},
        {"call me", "telephone", std::nullopt, ""},
    });
}

TEST(SayAsInterpreterTest, DatesAndYears) {
    expectRenderings({
        {"2024-03-05", "date", "ymd", "twenty twenty-four March fifth"},
        {"03/05/2024", "date", std::nullopt, "March fifth twenty twenty-four"},
        {"03/05/2024", "date", "dmy", "third May twenty twenty-four"},
        {"03/05/2024", "date", "MD", "March fifth"},
        {"03/05/2024", "date", "dm", "third May"},
        {"03/05/2024", "date", "m", "March"},
        {"03/05/2024", "date", "d", "third"},
        {"03/05/2024", "date", "whatever", "March fifth twenty twenty-four"},
        {"13/05/2024", "date", std::nullopt, "13/05/2024"},
        {"03/05/24", "date", std::nullopt, "March fifth twenty-four"},
        {"2000", "date", std::nullopt, "2000"},
        {"no date", "date", "y", "no date"},
        {"1999", "date", "y", "nineteen ninety-nine"},
        {"2000", "date", "y", "two thousand"},
        {"2005", "date", "y", "two thousand five"},
        {"2010", "date", "y", "twenty ten"},
        {"1905", "date", "y", "nineteen oh five"},
        {"1900", "date", "y", "nineteen hundred"},
        {"999", "date", "y", "nine hundred ninety-nine"},
        // Runs that do not parse are skipped, not fatal.
        {"99999999999999999999/03/05/2024", "date", std::nullopt, "March fifth twenty twenty-four"},
    });
}

TEST(SayAsInterpreterTest, TimesDurationsAndFractions) {
    expectRenderings({
        {"3:00", "time", std::nullopt, "three o'clock"},
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"13:00", "time", std::nullopt, "thirteen hundred"},
        {"23:00:15", "time", std::nullopt, "twenty-three hundred"},
        {"00:00", "time", std::nullopt, "midnight"},
        {"13:00:15", "time", std::nullopt, "thirteen hundred"},
        {"07:00:30", "time", std::nullopt, "seven o'clock"},
        {"00:00:30", "time", std::nullopt, "midnight"},
        {"24:00", "time", std::nullopt, "midnight"},
        {"24:30", "time", std::nullopt, "twenty-four thirty"},
        {"25:00", "time", std::nullopt, "twenty-five zero"},
        {"24:00:15", "time", std::nullopt, "twenty-four zero fifteen"},
        {"12:30:45", "time", std::nullopt, "twelve thirty"},
        {"0:15", "time", std::nullopt, "zero fifteen"},
        {"3:05", "time", std::nullopt, "three oh five"},
        {"5", "time", std::nullopt, "5"},
        {"3:30 pm", "time", std::nullopt, "3:30 pm"},
        {"5'30\"", "time", std::nullopt, "five minutes thirty seconds"},
        {"1'", "time", std::nullopt, "one minute"},
        {"1\"", "time", std::nullopt, "one second"},
        {"0'", "time", std::nullopt, "0'"},
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"2/3", "fraction", std::nullopt, "two thirds"},
        {"1+1/2", "fraction", std::nullopt, "one and one half"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"7/100", "fraction", std::nullopt, "seven one hundredths"},
        {"0/5", "fraction", std::nullopt, "zero fifths"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"a/b", "fraction", std::nullopt, "a/b"},
    });
}

TEST(SayAsInterpreterTest, ParsesIntegersStrictlyWithoutThrowing) {
    EXPECT_EQ(SayAsInterpreter::parseInteger("+7"), 7);
    EXPECT_EQ(SayAsInterpreter::parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    for (const std::string& bad : std::vector<std::string>{"", "+", "-", "+-5", "5 ", "٣", "9223372036854775808", "1e3", std::string(200000, '9')})
        EXPECT_FALSE(SayAsInterpreter::parseInteger(bad)) << bad.substr(0, 20);
    EXPECT_EQ(SayAsInterpreter::interpret(std::string(200000, '7'), "cardinal"), std::string(200000, '7'));
}

}  // namespace
}  // namespace sonavex
