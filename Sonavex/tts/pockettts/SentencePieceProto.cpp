#include "Sonavex/tts/pockettts/SentencePieceProto.h"

#include <bit>
#include <cstring>

#include "platform/foundation/Utf8.h"

namespace sonavex::SentencePieceProto {

namespace {

enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

[[noreturn]] void fail(ParseError::Kind kind) {
    throw ParseError(kind);
}

// Little-endian base 128, at most ten bytes; `offset` is advanced past it.
// The tenth byte contributes only its lowest bit (shifted by 63).
std::uint64_t readVarint(std::string_view bytes, std::size_t limit, std::size_t& offset) {
    std::uint64_t result = 0;
    for (unsigned index = 0; index < 10; ++index) {
        if (offset >= limit) {
            offset = limit;
            fail(ParseError::Kind::unexpectedEnd);
        }
        const auto byte = static_cast<std::uint8_t>(bytes[offset]);
        result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        ++offset;
        if ((byte & 0x80) == 0) return result;
    }
    fail(ParseError::Kind::invalidData);
}

// Moves past `length` bytes, refusing a length beyond `limit` without ever
// forming offset + length (a hostile length may be close to 2^64).
void skip(std::size_t& offset, std::uint64_t length, std::size_t limit) {
    if (length > limit - offset) fail(ParseError::Kind::unexpectedEnd);
    offset += static_cast<std::size_t>(length);
}

float littleEndianFloat(std::string_view bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (int index = 3; index >= 0; --index) bits = (bits << 8) | static_cast<std::uint8_t>(bytes[offset + index]);
    return std::bit_cast<float>(bits);
}

Piece parsePiece(std::string_view bytes, std::size_t start, std::size_t end) {
    Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        const std::uint64_t field = tag >> 3;
        switch (tag & 7) {
            case varint: readVarint(bytes, end, offset); break;
            case fixed64: skip(offset, 8, end); break;
            case lengthDelimited: {
                const std::uint64_t length = readVarint(bytes, end, offset);
                const std::size_t textStart = offset;
                skip(offset, length, end);
                if (field == 1) {
                    const std::string_view text = bytes.substr(textStart, offset - textStart);
                    if (!platform::isValidUTF8(text)) fail(ParseError::Kind::invalidUtf8);
                    piece.piece.assign(text);
                }
                break;
            }
            case fixed32: {
                const std::size_t valueStart = offset;
                skip(offset, 4, end);
                if (field == 2) piece.score = littleEndianFloat(bytes, valueStart);
                break;
            }
            default: fail(ParseError::Kind::invalidData);
        }
    }
    return piece;
}

}  // namespace

const char* ParseError::what() const noexcept {
    switch (kind_) {
        case Kind::invalidData: return "SentencePieceProto.ParseError.invalidData";
        case Kind::unexpectedEnd: return "SentencePieceProto.ParseError.unexpectedEnd";
        case Kind::invalidUtf8: return "SentencePieceProto.ParseError.invalidUtf8";
    }
    return "SentencePieceProto.ParseError";
}

std::vector<Piece> parse(std::string_view data) {
    std::vector<Piece> pieces;
    const std::size_t length = data.size();
    std::size_t offset = 0;
    while (offset < length) {
        const std::uint64_t tag = readVarint(data, length, offset);
        switch (tag & 7) {
            case varint: readVarint(data, length, offset); break;
            case fixed64: skip(offset, 8, length); break;
            case lengthDelimited: {
                const std::uint64_t size = readVarint(data, length, offset);
                const std::size_t start = offset;
                skip(offset, size, length);
                if ((tag >> 3) == 1) pieces.push_back(parsePiece(data, start, offset));
                break;
            }
            case fixed32: skip(offset, 4, length); break;
            default: fail(ParseError::Kind::invalidData);
        }
    }
    return pieces;
}

}  // namespace sonavex::SentencePieceProto
