// A reader of our own for the vocabulary file of the PocketTts tokenizer: the
// pieces and their scores out of a serialized SentencePiece model (a
// protocol-buffers message). Nothing else of the format is read. The file
// comes from outside, so every length is checked against what is left before
// any offset moves, and a malformed file ends in a ParseError, never in a
// read past the data.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex::SentencePieceProto {

struct Piece {
    std::string piece;  // "" when the message has none
    float score = 0;    // 0 when the message has none
    bool operator==(const Piece&) const = default;
};

class ParseError : public std::exception {
public:
    enum class Kind {
        invalidData,    // an unsupported wire type, or a varint longer than 10 bytes
        unexpectedEnd,  // a value or length runs past the data or its enclosing message
        invalidUtf8,    // a piece's bytes are not UTF-8
    };

    explicit ParseError(Kind kind) noexcept : kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The case's name, e.g. "SentencePieceProto.ParseError.unexpectedEnd".
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// The pieces of a serialized model, in file order. Empty data gives none.
[[nodiscard]] std::vector<Piece> parse(std::string_view data);

}  // namespace sonavex::SentencePieceProto
