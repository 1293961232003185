// The streaming vocabulary: which keys count and how identifiers become text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/Tokenizer.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using sonavex::Tokenizer;

namespace {

Tokenizer tokenizerOf(const hubtest::ScratchFolder& scratch, const std::string& json) {
    hubtest::writeFile(scratch.path() / "vocab.json", json);
    return Tokenizer(scratch.path() / "vocab.json");
}

}  // namespace

TEST(Tokenizer, DecodesPiecesWithWordMarksAndTrimsOnlyBlanks) {
    hubtest::ScratchFolder scratch;
    const Tokenizer tokenizer = tokenizerOf(scratch, R"({
        "5": "\u2581Hello", "9": "\u2581world", "3": "\u2581in", "4": "ter", "8": "net",
        "20": "\u2581", "21": "\t\u00a0x\u3000", "22": "\n", "23": "<unk>"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{5, 9}, "Hello world"},
        {{3, 4, 8}, "internet"},
        {{4, 77, 8}, "ternet"},             // an unknown identifier adds nothing, not even a blank
        {{5, 20}, "Hello"},                 // a trailing mark leaves no blank
        {{5, 20, 20, 9}, "Hello   world"},  // marks in the middle are kept, none collapsed
        {{21}, "x"},                        // tab, no-break and ideographic spaces are trimmed
        {{22, 5, 22}, "\n Hello\n"},        // line breaks are not
        {{23, 5}, "<unk> Hello"},           // control pieces appear as written
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.decode(c.ids), c.text) << c.text;
}

TEST(Tokenizer, ReadsSignedAndZeroPaddedKeysAndSkipsTheRest) {
    hubtest::ScratchFolder scratch;
    const Tokenizer tokenizer = tokenizerOf(scratch, R"({
        "+5": "five", "005": "five", "-1": "minus one", "1.0": "x", " 2": "x", "0x3": "x", "a4": "x",
        "+": "x", "+-6": "x", "9223372036854775808": "x", "-9223372036854775808": "lowest", "": "x"})");
    EXPECT_EQ(tokenizer.idToToken(),
              (std::map<std::int64_t, std::string>{{5, "five"}, {-1, "minus one"}, {INT64_MIN, "lowest"}}));
    EXPECT_EQ(tokenizer.vocab().size(), 12u);
    EXPECT_TRUE(tokenizerOf(scratch, "{}").decode(std::vector<std::int64_t>{1, 2}).empty());
}

TEST(Tokenizer, RefusesFilesThatAreNotAVocabulary) {
    hubtest::ScratchFolder scratch;
    const std::string deep = "{\"1\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& shape : {std::string(R"(["a", "b"])"), std::string("42"), std::string(R"({"1": 7})"),
                                     std::string(R"({"1": null})"), std::string(R"({"1": {"a": "b"}})"), deep}) {
        try {
            (void)tokenizerOf(scratch, shape);
            ADD_FAILURE() << shape.substr(0, 40);
        } catch (const sonavex::ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Invalid vocabulary file: vocab.json")
                << shape.substr(0, 40);
        }
    }
    EXPECT_THROW((void)tokenizerOf(scratch, "{\"1\": "), nlohmann::json::exception);
    EXPECT_THROW(Tokenizer(scratch.path() / "missing.json"), std::filesystem::filesystem_error);
}
