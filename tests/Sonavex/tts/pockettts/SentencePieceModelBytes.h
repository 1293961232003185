// Builds the bytes of small SentencePiece model files by hand, so that tests
// and benchmarks can state a vocabulary (or a damaged file) in a few lines.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sentencepiece_bytes {

inline std::string varint(std::uint64_t value) {
    std::string bytes;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value != 0);
    return bytes;
}

inline std::string tag(std::uint64_t field, std::uint64_t wireType) {
    return varint(field << 3 | wireType);
}

inline std::string lengthDelimited(std::uint64_t field, std::string_view payload) {
    return tag(field, 2) + varint(payload.size()) + std::string(payload);
}

inline std::string fixed32(std::uint64_t field, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::string bytes = tag(field, 5);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    return bytes;
}

// A piece message: the text, the score and the piece type (normal, 1).
inline std::string pieceMessage(std::string_view text, float score) {
    return lengthDelimited(1, text) + fixed32(2, score) + tag(3, 0) + varint(1);
}

// A whole model: the pieces in order, then a field 2 of trainer settings that
// the reader must skip.
inline std::string model(const std::vector<std::pair<std::string, float>>& pieces) {
    std::string bytes;
    for (const auto& [text, score] : pieces) bytes += lengthDelimited(1, pieceMessage(text, score));
    bytes += lengthDelimited(2, tag(1, 0) + varint(8000));
    return bytes;
}

}  // namespace sentencepiece_bytes
