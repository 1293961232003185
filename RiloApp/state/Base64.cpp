// Base64 for the screenshot upload, by OpenSSL's encoder.
#include "RiloApp/state/Base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace rilo {

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
    // The encoder takes an int length, so large images go in pieces whose
    // size is a multiple of three: each piece then ends without padding.
    constexpr std::size_t piece = 3 * (1u << 20);
    std::string encoded((bytes.size() + 2) / 3 * 4, '\0');
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const std::size_t length = std::min(piece, bytes.size() - offset);
        // Writes four characters per three bytes and a terminating NUL, which
        // lands on the next piece's first character or on the string's own.
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()) + written,
                                                            bytes.data() + offset, static_cast<int>(length)));
    }
    encoded.resize(written);
    return encoded;
}

}  // namespace rilo
