// The screenshot's encoding: the standard alphabet with padding (RFC 4648's
// test vectors, plus bytes that use the last two letters).
#include <gtest/gtest.h>

#include "RiloApp/state/Base64.h"

TEST(Base64, EncodesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(rilo::base64Encoded(bytes), encoded) << plain;
    }
}

TEST(Base64, ALargeImageEncodesWholeAcrossTheEncodersPieces) {
    // 3 MiB and one byte: the encoder's pieces are 3 MiB long.
    const std::vector<std::uint8_t> zeros(3 * (1u << 20) + 1, 0);
    EXPECT_EQ(rilo::base64Encoded(zeros), std::string(4 * (1u << 20), 'A') + "AA==");
}
