#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "Sonavex/tts/pockettts/SentencePieceTokenizer.h"
#include "tests/Sonavex/tts/pockettts/SentencePieceModelBytes.h"

namespace {

using sonavex::SentencePieceTokenizer;
using sonavex::SentencePieceProto::Piece;
using Kind = sonavex::SentencePieceProto::ParseError::Kind;
namespace sp = sentencepiece_bytes;

std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (const int value : values) result.push_back(static_cast<char>(value));
    return result;
}

std::string repeat(int value, int count) {
    return std::string(static_cast<std::size_t>(count), static_cast<char>(value));
}

// A model holding one piece message with `inner` as its body.
std::string pieceWith(const std::string& inner) {
    return sp::lengthDelimited(1, inner);
}

struct HostileCase {
    const char* name;
    std::string data;
    std::optional<Kind> error;       // none: parses
    std::vector<Piece> pieces = {};  // what it parses to
};

TEST(SentencePieceTokenizer, HostileModelBytesEndInAVocabularyOrTheRightError) {
    const std::vector<HostileCase> cases = {
        {"empty data", "", std::nullopt},
        {"only fields other than 1",
         sp::tag(2, 0) + sp::varint(300) + sp::tag(3, 1) + repeat(0, 8) + sp::lengthDelimited(4, "xyz") +
             sp::fixed32(5, 1.5F),
         std::nullopt},
        {"ten-byte varint of 2^64 - 1 is still a varint", sp::tag(2, 0) + repeat(0xFF, 9) + bytes({0x01}),
         std::nullopt},
        {"length one byte past the end", bytes({0x0A, 0x03, 0x12, 0x01}), Kind::unexpectedEnd},
        {"length of 2^64 - 1", bytes({0x0A}) + repeat(0xFF, 9) + bytes({0x01, 0x00}), Kind::unexpectedEnd},
        {"length of 2^64 - 1 inside a piece", pieceWith(bytes({0x0A}) + repeat(0xFF, 9) + bytes({0x01})),
         Kind::unexpectedEnd},
        {"tag varint cut short", bytes({0x80}), Kind::unexpectedEnd},
        {"length varint cut short", bytes({0x0A, 0x85}), Kind::unexpectedEnd},
        {"eleven-byte varint", sp::tag(2, 0) + repeat(0x80, 10) + bytes({0x00}), Kind::invalidData},
        {"tenth varint byte with its high bit set", sp::tag(2, 0) + repeat(0xFF, 10), Kind::invalidData},
        {"wire type 3 at the top", sp::tag(2, 3), Kind::invalidData},
        {"wire type 4 at the top", sp::tag(2, 4), Kind::invalidData},
        {"wire type 6 at the top", sp::tag(2, 6), Kind::invalidData},
        {"wire type 7 at the top", sp::tag(2, 7), Kind::invalidData},
        {"wire type 3 in a piece", pieceWith(sp::tag(3, 3)), Kind::invalidData},
        {"wire type 4 in a piece", pieceWith(sp::tag(3, 4)), Kind::invalidData},
        {"wire type 6 in a piece", pieceWith(sp::tag(3, 6)), Kind::invalidData},
        {"wire type 7 in a piece", pieceWith(sp::tag(3, 7)), Kind::invalidData},
        {"fixed32 cut short", sp::tag(2, 5) + repeat(0, 3), Kind::unexpectedEnd},
        {"fixed64 cut short", sp::tag(2, 1) + repeat(0, 7), Kind::unexpectedEnd},
        // The piece message ends before its score does, though the file goes on.
        {"score cut short by its message", pieceWith(sp::tag(2, 5) + repeat(0, 3)) + repeat(0x10, 2),
         Kind::unexpectedEnd},
        {"fixed64 cut short by its message", pieceWith(sp::tag(4, 1) + repeat(0, 7)) + sp::fixed32(5, 0),
         Kind::unexpectedEnd},
        {"piece text running past its message", pieceWith(bytes({0x0A, 0x05, 'a'})) + "bcdef", Kind::unexpectedEnd},
        {"piece text in overlong form", pieceWith(sp::lengthDelimited(1, bytes({0xC0, 0xAF}))), Kind::invalidUtf8},
        {"piece text with a surrogate", pieceWith(sp::lengthDelimited(1, bytes({0xED, 0xA0, 0x80}))),
         Kind::invalidUtf8},
        {"piece text with a cut sequence", pieceWith(sp::lengthDelimited(1, bytes({'a', 0xE2, 0x82}))),
         Kind::invalidUtf8},
        {"score given twice, the last counts",
         pieceWith(sp::lengthDelimited(1, "ab") + sp::fixed32(2, -1.0F) + sp::fixed32(2, -2.5F) + sp::tag(3, 0) +
                   sp::varint(1)),
         std::nullopt,
         {{"ab", -2.5F}}},
        {"piece without text or score", pieceWith(""), std::nullopt, {{"", 0.0F}}},
    };
    for (const HostileCase& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            const SentencePieceTokenizer tokenizer(test.data);
            EXPECT_FALSE(test.error.has_value());
            EXPECT_EQ(tokenizer.pieces(), test.pieces);
        } catch (const sonavex::SentencePieceProto::ParseError& error) {
            ASSERT_TRUE(test.error.has_value()) << error.what();
            EXPECT_EQ(error.kind(), *test.error) << error.what();
        }
    }
}

TEST(SentencePieceTokenizer, DamagedModelsEndInAValueOrAParseError) {
    std::vector<std::pair<std::string, float>> vocabulary = {{"\u2581", -1}, {"\u2581the", -2}, {"é", -3}};
    for (char letter = 'a'; letter <= 'z'; ++letter) vocabulary.emplace_back(std::string(1, letter), -4);
    const std::string valid = sp::model(vocabulary);

    std::mt19937 random(67);
    int parsed = 0;
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string damaged = valid;
        if (round % 2 == 0) {
            damaged.resize(std::uniform_int_distribution<std::size_t>(0, valid.size() - 1)(random));
        } else {
            const int flips = std::uniform_int_distribution<int>(1, 4)(random);
            for (int flip = 0; flip < flips; ++flip) {
                const auto at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(random);
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(random)));
            }
        }
        try {
            const SentencePieceTokenizer tokenizer(damaged);
            for (const int id : tokenizer.encode("the cat é sat")) {
                ASSERT_GE(id, 0);
                ASSERT_LT(static_cast<std::size_t>(id), tokenizer.pieces().size());
            }
            ++parsed;
        } catch (const sonavex::SentencePieceProto::ParseError&) {
            ++refused;
        }
    }
    // Both outcomes must actually occur, or the loop tests nothing.
    EXPECT_GT(parsed, 100);
    EXPECT_GT(refused, 100);
}

class Encoding : public ::testing::Test {
protected:
    // Ids: 0 "▁", 1 "a", 2 "b", 3 "ab", 4 "c", 5 "a" again, 6 "▁▁".
    SentencePieceTokenizer tokenizer{
        sp::model({{"\u2581", -1}, {"a", -1}, {"b", -1}, {"ab", -2}, {"c", -1}, {"a", -1}, {"\u2581\u2581", -10}})};
};

TEST_F(Encoding, PreparesBoundaryMarksAndSegmentsByScore) {
    struct Case {
        const char* text;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {"", {}},
        // Only the boundary mark covers spaces; "▁▁" scores worse than two "▁".
        {"  ", {0, 0, 0}},
        {" c", {0, 0, 4}},
        {"c c", {0, 4, 0, 4}},
        // "a" + "b" and "ab" total the same: the longer last piece wins.
        {"ab", {0, 3}},
        // The repeated text "a" takes the later id.
        {"ca", {0, 4, 5}},
        // "x" is in no piece: the whole text goes scalar by scalar ("ab" unused) without it.
        {"abxab", {0, 5, 2, 5, 2}},
        // Tabs and line breaks are not spaces and have no piece either.
        {"c\tc", {0, 4, 4}},
        // Bytes that are not UTF-8 are dropped like any unknown character.
        {"c\xFF\xC0"
         "c",
         {0, 4, 4}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(tokenizer.encode(test.text), test.ids);
    }
    EXPECT_EQ(tokenizer.maxPieceLength(), 2U);
    EXPECT_EQ(tokenizer.id("a"), 5);
}

TEST(SentencePieceTokenizer, VocabularyWithoutPiecesEncodesEverythingToNothing) {
    const SentencePieceTokenizer tokenizer(sp::tag(2, 0) + sp::varint(1));
    EXPECT_TRUE(tokenizer.pieces().empty());
    EXPECT_EQ(tokenizer.maxPieceLength(), 0U);
    EXPECT_TRUE(tokenizer.encode("hello world").empty());
    EXPECT_TRUE(tokenizer.encode(" ").empty());
}

TEST(SentencePieceTokenizer, MeasuresPiecesInScalars) {
    const SentencePieceTokenizer tokenizer(sp::model({{"\u2581", 0}, {"héé", 0}, {"abcd", -1}}));
    EXPECT_EQ(tokenizer.maxPieceLength(), 4U);
    // Five bytes, three scalars: reachable only if lengths count scalars.
    EXPECT_EQ(tokenizer.encode("héé"), (std::vector<int>{0, 1}));
}

}  // namespace
