#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/MultiArrayPool.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

namespace sonavex {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TEST(KokoroInputChecks, SanitizeCleansOrRefusesTheText) {
    struct Case {
        std::string input;
        std::string expected;  // empty: the error below
        std::string error;
    };
    const std::vector<Case> cases = {
        {"   (hello)  ", "hello", ""},
        {"one\t\ntwo", "one two", ""},
        {"\u00A0a [b] {c}\u2028", "a b c", ""},
        {"caf\u00E9 (x)", "caf\u00E9 x", ""},
        {" ( ) [ ] { } ", "", "Processing failed: Input text is empty after stripping parentheses"},
        {" \n\t \r\n", "", "Processing failed: Input text is empty"},
        {"", "", "Processing failed: Input text is empty"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.input);
        if (testCase.error.empty()) {
            EXPECT_EQ(KokoroSynthesizer::sanitizeInput(testCase.input), testCase.expected);
            continue;
        }
        try {
            (void)KokoroSynthesizer::sanitizeInput(testCase.input);
            ADD_FAILURE() << "accepted";
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), testCase.error);
        }
    }
}

TEST(KokoroInputChecks, DelimiterRemovalKeepsEverythingElseInOrder) {
    EXPECT_EQ(KokoroSynthesizer::removeDelimiterCharacters("(a)[b]{c}"), "abc");
    EXPECT_EQ(KokoroSynthesizer::removeDelimiterCharacters("plain text, 1 < 2"), "plain text, 1 < 2");
    // A bracket carrying a combining mark is another character and stays.
    EXPECT_EQ(KokoroSynthesizer::removeDelimiterCharacters("(\u0301x)"), "(\u0301x");
}

TEST(KokoroInputChecks, DirectorySizeAddsTheFilesBelowAFolder) {
    hubtest::ScratchFolder scratch;
    hubtest::writeFile(scratch.path() / "a.bin", std::string(100, 'a'));
    hubtest::writeFile(scratch.path() / "sub" / "deeper" / "b.bin", std::string(23, 'b'));
    std::filesystem::create_directories(scratch.path() / "empty");
    EXPECT_EQ(KokoroSynthesizer::directorySize(scratch.path()), 123);
    EXPECT_EQ(KokoroSynthesizer::directorySize(scratch.path() / "missing"), 0);
    EXPECT_EQ(KokoroSynthesizer::directorySize(scratch.path() / "a.bin"), 0);
}

TEST(KokoroMultiArrayPool, RecycledArrayIsRentedAgainLastInFirstOut) {
    KokoroSynthesizer::MultiArrayPool pool;
    const MLMultiArray first = pool.rent({1, 124}, MLMultiArrayDataType::int32);
    const MLMultiArray second = pool.rent({1, 124}, MLMultiArrayDataType::int32);
    first.data<std::int32_t>()[5] = 9;
    pool.recycle(first);
    pool.recycle(second);

    EXPECT_EQ(pool.rent({1, 124}, MLMultiArrayDataType::int32).dataPointer(), second.dataPointer());
    const MLMultiArray again = pool.rent({1, 124}, MLMultiArrayDataType::int32, /*zeroFill=*/true);
    EXPECT_EQ(again.dataPointer(), first.dataPointer());
    EXPECT_EQ(again.data<std::int32_t>()[5], 0);

    // Another shape or type is another key.
    pool.recycle(first);
    EXPECT_NE(pool.rent({1, 125}, MLMultiArrayDataType::int32).dataPointer(), first.dataPointer());
    EXPECT_NE(pool.rent({1, 124}, MLMultiArrayDataType::float32).dataPointer(), first.dataPointer());
    EXPECT_EQ(pool.count({1, 124}, MLMultiArrayDataType::int32), 1U);
}

TEST(KokoroMultiArrayPool, PreallocateTopsUpAndNeverShrinks) {
    KokoroSynthesizer::MultiArrayPool pool;
    pool.preallocate({1, 9}, MLMultiArrayDataType::float32, 0);
    EXPECT_EQ(pool.count({1, 9}, MLMultiArrayDataType::float32), 0U);
    pool.preallocate({1, 9}, MLMultiArrayDataType::float32, 5);
    EXPECT_EQ(pool.count({1, 9}, MLMultiArrayDataType::float32), 5U);
    pool.preallocate({1, 9}, MLMultiArrayDataType::float32, 3);
    EXPECT_EQ(pool.count({1, 9}, MLMultiArrayDataType::float32), 5U);
    const MLMultiArray rented = pool.rent({1, 9}, MLMultiArrayDataType::float32);
    pool.preallocate({1, 9}, MLMultiArrayDataType::float32, 6, /*zeroFill=*/true);
    EXPECT_EQ(pool.count({1, 9}, MLMultiArrayDataType::float32), 6U);

    EXPECT_EQ(KokoroSynthesizer::MultiArrayKey::rawValue(MLMultiArrayDataType::float16), 65552);
    EXPECT_EQ(KokoroSynthesizer::MultiArrayKey::rawValue(MLMultiArrayDataType::float32), 65568);
    EXPECT_EQ(KokoroSynthesizer::MultiArrayKey::rawValue(MLMultiArrayDataType::float64), 65600);
    EXPECT_EQ(KokoroSynthesizer::MultiArrayKey::rawValue(MLMultiArrayDataType::int32), 131104);
}

TEST(KokoroMultiArrayPool, ImpossibleShapeFailsAndStoresNothing) {
    KokoroSynthesizer::MultiArrayPool pool;
    EXPECT_ANY_THROW((void)pool.rent({1, -4}, MLMultiArrayDataType::float32));
    EXPECT_ANY_THROW(pool.preallocate({1, -4}, MLMultiArrayDataType::float32, 2));
    EXPECT_EQ(pool.count({1, -4}, MLMultiArrayDataType::float32), 0U);
}

TEST(KokoroMultiArrayPool, ConcurrentRentersNeverShareAnArray) {
    KokoroSynthesizer::MultiArrayPool pool;
    pool.preallocate({1, 9}, MLMultiArrayDataType::int32, 4);
    std::atomic<int> shared{0};
    std::vector<std::thread> renters;
    for (int renter = 1; renter <= 6; ++renter) {
        renters.emplace_back([&pool, &shared, renter] {
            for (int round = 0; round < 2000; ++round) {
                const MLMultiArray array = pool.rent({1, 9}, MLMultiArrayDataType::int32);
                std::int32_t* values = array.data<std::int32_t>();
                values[0] = renter;
                std::this_thread::yield();
                if (values[0] != renter) ++shared;
                pool.recycle(array);
            }
        });
    }
    for (auto& renter : renters) renter.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_GE(pool.count({1, 9}, MLMultiArrayDataType::int32), 4U);
}

}  // namespace
}  // namespace sonavex
