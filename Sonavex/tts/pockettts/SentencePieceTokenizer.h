// Turns text into PocketTts token ids with a unigram SentencePiece
// vocabulary: the segmentation with the highest total piece score, found by
// Viterbi over Unicode scalars. Only pieces and scores are used: no
// normalisation rules, no special tokens, no byte fallback. Text that no
// segmentation covers is encoded scalar by scalar, dropping what no piece
// names. Immutable once made, so any number of threads may encode at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Sonavex/tts/pockettts/SentencePieceProto.h"

namespace sonavex {

class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError for malformed model data.
    explicit SentencePieceTokenizer(std::string_view modelData);

    // Token ids in text order; the empty text gives none.
    [[nodiscard]] std::vector<int> encode(std::string_view text) const;

    // File order; a token id is an index into this list.
    [[nodiscard]] const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return pieces_; }
    // The id of a piece text (the last one in file order for repeated texts).
    [[nodiscard]] std::optional<int> id(std::string_view pieceText) const;
    // Unicode scalars of the longest piece text; 0 for an empty vocabulary.
    [[nodiscard]] std::size_t maxPieceLength() const noexcept { return maxPieceLength_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    [[nodiscard]] std::vector<int> viterbiDecode(std::string_view prepared) const;
    [[nodiscard]] std::vector<int> fallbackEncode(std::string_view prepared,
                                                  const std::vector<std::size_t>& boundaries) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int, TextHash, std::equal_to<>> pieceToId_;
    std::size_t maxPieceLength_ = 0;
};

}  // namespace sonavex
