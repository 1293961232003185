#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Sonavex/tts/TtsWordingSteps.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"
#include "tests/Sonavex/shared/LogCapture.h"

namespace sonavex {
namespace {

struct WordingCase {
    std::string in;
    std::string expected;
};

using Step = std::function<std::string(const TtsWordingSteps&, std::string_view)>;

void expectStep(const Step& step, const std::vector<WordingCase>& cases) {
    const TtsWordingSteps shared;
    const TtsWordingSteps perCall(TtsWordingSteps::Patterns::compiledPerCall);
    for (const auto& c : cases) {
        EXPECT_EQ(step(shared, c.in), c.expected) << "'" << c.in << "'";
        EXPECT_EQ(step(perCall, c.in), c.expected) << "'" << c.in << "' compiled per call";
    }
}

std::string allUnits(const TtsWordingSteps& steps, std::string_view in) {
    std::string text(in);
    for (const auto* table :
         {&TtsWordingSteps::weightUnits(), &TtsWordingSteps::volumeUnits(), &TtsWordingSteps::lengthUnits(),
          &TtsWordingSteps::temperatureUnits(), &TtsWordingSteps::timeUnits()})
        text = steps.processUnits(text, *table);
    return text;
}

TEST(TtsWordingStepsTest, CurrencyAmounts) {
    expectStep(&TtsWordingSteps::processCurrencies, {
                                                        {"$5 to $10", "five dollars to ten dollars"},
                                                        {"$1", "one dollar"},
                                                        {"€1.00", "one euro"},
                                                        {"$2.00", "two dollars"},
                                                        {"$0.99", "zero dollars and ninety-nine cents"},
                                                        {"£2.50", "two pounds and fifty pence"},
                                                        {"£1.01", "one pound and one pence"},
                                                        {"$1.01", "one dollar and one cent"},
                                                        {"$5.5", "five dollars and fifty cents"},
                                                        {"$5.125", "five point one two five dollars"},
                                                        {"$5 million", "five million dollars"},
                                                        {"$1 million", "one million dollars"},
                                                        {"$2.5 billion", "two point five billion dollars"},
                                                        {"$ 5 and 5$", "$ 5 and 5$"},
                                                        {"$9223372036854775807", "9223372036854775807 dollars"},
                                                        {"$1000000000000000000", "1000000000000000000 dollars"},
                                                        {"$٣", "$٣"},
                                                    });
}

TEST(TtsWordingStepsTest, ClockTimesAndDecimals) {
    expectStep(&TtsWordingSteps::processTimes, {
                                                   {"3:00", "3 o'clock"},
                                                   {"12:00", "12 o'clock"},
                                                   {"3:05", "3 oh 5"},
                                                   {"10:30", "10 30"},
                                                   {"1:30:45", "1 30 and 45 seconds"},
                                                   {"13:45 and 0:30", "13 45 and 0 30"},
                                                   {"13:00", "13 hundred"},
                                                   {"00:00", "midnight"},
                                                   // Seconds as a part of their own, never one count.
                                                   {"13:00:15", "13 hundred hours and 15 seconds"},
                                                   {"07:00:30", "7 o'clock and 30 seconds"},
                                                   {"00:00:30", "midnight and 30 seconds"},
                                                   {"13:05:15", "13 oh 5 and 15 seconds"},
                                                   {"7:00:30 pm", "7 p m and 30 seconds"},
                                                   // The end of the day, and numbers past it.
                                                   {"24:00 or 24:00:00", "midnight or midnight"},
                                                   {"24:30", "24 30"},
                                                   {"25:00", "25 0"},
                                                   {"24:00:15 and 100:05", "24 0 15 and 100 5"},
                                                   {"1.25:00 and 1.100:00", "1.25:00 and 1.100:00"},
                                                   // An hour mark written after the time is part of it:
                                                   // "hours", unless the reading says o'clock or
                                                   // midnight; a word starting with h is no mark.
                                                   {"24:00h", "midnight"},
                                                   {"24:00 h", "midnight"},
                                                   {"24:00hrs", "midnight"},
                                                   {"open until 24:00h.", "open until midnight."},
                                                   {"13:00h", "13 hundred hours"},
                                                   {"13:00 hr, 9:30h", "13 hundred hours, 9 30 hours"},
                                                   {"13:00:15h", "13 hundred hours and 15 seconds"},
                                                   {"25:00h", "25 0 hours"},
                                                   {"10:00 he left", "10 o'clock he left"},
                                               });
    expectStep(&TtsWordingSteps::processDecimalNumbers,
               {
                   {"3.14", "three point one four"},
                   {"0.5 kg", "zero point five kg"},
                   {"3.5kg", "three point five kg"},
                   {"v.2", "v point two"},
                   {"a .5", "a point five"},
                   {".5 m", "point five m"},
                   {"(.25)", "(point two five)"},
                   {"3.5,", "three point five,"},
                   {"It is 3.5.", "It is three point five."},
                   {"1.2.3", "one point two point three"},
                   {"version 10.12.3, 1.2.3.", "version ten point one two point three, one point two point three."},
                   {"a .5.6", "a point five point six"},
                   {"٣.٥ kg", "٣.٥ kg"},
                   {"a ٣.٥, ५.५ x", "a ٣.٥, ५.५ x"},
                   {"99999999999999999999.5 x", "99999999999999999999 point five x"},
               });
}

TEST(TtsWordingStepsTest, UnitsInDigitsAndInWords) {
    expectStep(&allUnits, {
                              {"5kg", "5 kilograms"},
                              {"1 lb", "1 pound"},
                              {"1 lbs and 5 lbs", "1 pound and 5 pounds"},
                              {"2.5 mi", "2.5 miles"},
                              {"1.0 cup", "1.0 cup"},
                              {"5 in", "5 inches"},
                              {"3 ft", "3 feet"},
                              {"the 1990s", "the nineteen nineties"},
                              {"1800s and 2000s", "eighteen hundreds and two thousands"},
                              {"the 80s, 30s", "the 80 seconds, 30 seconds"},
                              {"1995s", "1995 seconds"},
                              {"1990 s", "1990 seconds"},
                              {"20°C", "20 degrees Celsius"},
                              {"1°C and 1 F", "1 degree Celsius and 1 degree Fahrenheit"},
                              {"5 fl oz", "5 fluid ounces"},
                              {"three point five kg", "three point five kilograms"},
                              {"one cup", "one cup"},
                              {"One kg", "One kilogram"},
                              {"ONE kg and oNe cup", "ONE kilogram and oNe cup"},
                              {"one F", "one degree Fahrenheit"},
                              {"two °C", "two degrees Celsius"},
                              {"twenty-five km", "twenty-five kilometers"},
                              {"TWO   Hundred\tkm", "TWO   Hundred kilometers"},
                              {"someone kg", "someone kg"},
                              {"one kg two kg", "one kilogram two kilograms"},
                              {"five in the morning", "five in the morning"},
                              {"5 in the morning", "5 in the morning"},
                              {"1 in 10 people", "1 in 10 people"},
                              {"a 5 in. screw", "a 5 inches. screw"},
                              {"13 in, 15 in", "13 inches, 15 inches"},
                              {"one in; two in", "one inch; two inches"},
                              {"kgone kg", "kgone kg"},
                          });
}

// The word pass as the plain pattern does it, matches replaced from the last
// to the first; the step must agree with it wherever the pattern finishes.
std::string wordPassByPattern(std::string text, const TtsUnitTable& table) {
    std::string words;
    for (const char* word :
         {"zero",     "one",      "two",      "three",   "four",     "five",     "six",     "seven",   "eight",
          "nine",     "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
          "eighteen", "nineteen", "twenty",   "thirty",  "forty",    "fifty",    "sixty",   "seventy", "eighty",
          "ninety",   "hundred",  "thousand", "million", "billion",  "trillion", "point"})
        words += (words.empty() ? "" : "|") + platform::text::Regex::quote(word);
    for (const auto& [key, name] : table.units) {
        // "in" is a unit only at the end or before a punctuation mark.
        const std::string ending = key == "in" ? "\\b(?=$|\\p{P})" : "\\b";
        const platform::text::Regex pattern(
            "\\b((?:" + words + ")(?:\\s+(?:" + words + "))*)\\s+" + platform::text::Regex::quote(key) + ending,
            platform::text::Regex::Case::insensitive);
        const auto matches = pattern.findAll(text);
        for (auto match = matches->rbegin(); match != matches->rend(); ++match) {
            const std::string run(*match->group(text, 1));
            std::string singular(name);
            if (singular.starts_with("degrees ")) singular.erase(6, 1);
            const std::string spoken = run + " " +
                                       (platform::text::lowercased(run) == "one" ? singular
                                        : table.namesTakePlural                  ? TtsWordingSteps::pluralize(name)
                                                                                 : std::string(name));
            text.replace(match->whole.begin, match->whole.end - match->whole.begin, spoken);
        }
    }
    return text;
}

TEST(TtsWordingStepsTest, WordPassAgreesWithThePlainPattern) {
    const std::vector<std::string> texts = {
        "sixty kg, six kg and sixteen t-shirts",
        "x-one two kg; fifty-one kg; kgone kg; one\u00a0kg; one\vkg",
        "five t-one kg and ONE  Hundred\nmm then one mmm",
        "\u017fix kg, ﬁve kg, seven° C, one °C, twenty °F",
        "one fl oz, two fl  oz, three floz, one cup one cup",
        "point one ml one l one L and one dl.",
        "caf\u00e9one kg, e\u0301one kg, _one kg, 3one kg",
        "one one one one",
        "One kg, ONE °C and one in the box, two in. five in",
        "two\u0085kg two\u2028kg two\u200bkg",
    };
    const TtsWordingSteps steps;
    for (const auto* table :
         {&TtsWordingSteps::weightUnits(), &TtsWordingSteps::volumeUnits(), &TtsWordingSteps::lengthUnits(),
          &TtsWordingSteps::temperatureUnits(), &TtsWordingSteps::timeUnits()})
        for (const auto& text : texts)
            EXPECT_EQ(steps.processUnits(text, *table), wordPassByPattern(text, *table)) << text;
}

TEST(TtsWordingStepsTest, Plurals) {
    const std::vector<WordingCase> cases = {
        {"inch", "inches"}, {"box", "boxes"},   {"dish", "dishes"}, {"bus", "buses"},
        {"day", "days"},    {"city", "cities"}, {"leaf", "leaves"}, {"knife", "knives"},
        {"foot", "feet"},   {"gram", "grams"},  {"y", "ys"},
    };
    for (const auto& c : cases) EXPECT_EQ(TtsWordingSteps::pluralize(c.in), c.expected) << c.in;
}

TEST(TtsWordingStepsTest, Abbreviations) {
    expectStep(&TtsWordingSteps::processCommonAbbreviations,
               {
                   {"Dr. Smith vs. Mr. Jones", "Doctor Smith versus Mister Jones"},
                   {"apples, pears, etc. And", "apples, pears, etcetera And"},
                   {"Etc", "etcetera"},
                   {"VS Vs", "versus versus"},
                   {"e.g. this, i.e. that", "for example this, that is that"},
                   {"vsop etcetera", "vsop etcetera"},
                   {"Dr.x", "Dr.x"},
                   {"St. Mrs. Prof.", "Saint Missus Professor"},
               });
}

TEST(TtsWordingStepsTest, WholeNumbers) {
    expectStep(&TtsWordingSteps::spellOutWholeNumbers,
               {
                   {"007", "seven"},
                   {"-5", "-five"},
                   {"mp3 3rd A4", "mp3 3rd A4"},
                   {"1990", "one thousand nine hundred ninety"},
                   {"thirteen:45", "thirteen:forty-five"},
                   {"1000000000000000000 and 9223372036854775807", "1000000000000000000 and 9223372036854775807"},
                   {"+7", "+seven"},
                   {"٣", "٣"},
               });
    const std::string huge(200000, '9');
    EXPECT_EQ(TtsWordingSteps().spellOutWholeNumbers(huge), huge);
}

TEST(TtsWordingStepsTest, MegabyteHostileTextsEndWithTheStepsResult) {
    const TtsWordingSteps steps;
    std::string ones;
    for (int i = 0; i < (1 << 18); ++i) ones += "one ";
    EXPECT_EQ(allUnits(steps, ones), ones);
    const std::string onesKg = allUnits(steps, ones + "kg");
    EXPECT_EQ(onesKg, ones + "kilograms");
    EXPECT_EQ(steps.processUnits(ones + "x kg", TtsWordingSteps::weightUnits()), ones + "x kg");

    std::string digits;
    for (int i = 0; i < (1 << 19); ++i) digits += "1 ";
    EXPECT_EQ(steps.processUnits(digits + "s", TtsWordingSteps::timeUnits()), digits + "second");

    std::string millions;
    for (int i = 0; i < (1 << 17); ++i) millions += "$1 million";
    std::string spoken;
    for (int i = 0; i < (1 << 17); ++i) spoken += "one million dollars";
    EXPECT_EQ(steps.processCurrencies(millions), spoken);

    // ICU's stack limit stops these searches; the text stays as it was.
    const std::string longNumber(1 << 20, '7');
    EXPECT_EQ(steps.spellOutWholeNumbers(longNumber), longNumber);
    EXPECT_EQ(steps.processDecimalNumbers(longNumber), longNumber);
    LogCapture log("TtsTextPreprocessor");
    EXPECT_EQ(steps.processUnits(longNumber + " kg", TtsWordingSteps::weightUnits()), longNumber + " kg");
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{"TtsTextPreprocessor", AppLogger::Level::warning,
                                                           "Units: the text defeated the pattern search (1048579 "
                                                           "bytes); left as it was"}}));
}

}  // namespace
}  // namespace sonavex
