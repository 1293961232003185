// The constant tensors and the tokenizer of a PocketTts model repository, as
// the loader reads them once per model store and the generation code reads
// them for every chunk.
#pragma once

#include <vector>

#include "Sonavex/tts/pockettts/SentencePieceTokenizer.h"

namespace sonavex {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // one latent-sized vector: 32 values
    std::vector<float> textEmbedTable;  // 4001 rows of 1024 values, row i for token id i
    SentencePieceTokenizer tokenizer;
};

}  // namespace sonavex
