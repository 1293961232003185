// Turns the per-frame natural-log probabilities of a CTC model into text:
// greedily (the best token of each frame, repeats and blanks collapsed) or by
// a prefix beam search that can weigh each completed word with a bigram
// language model. Sub-word pieces that begin with "▁" start a new word.
//
// Frames come as one list of floats per frame indexed by token id, or as a
// [batch, T, V] Float32 multi-array of which the first batch entry is read.
// Calls that break the decoders' preconditions (a negative beam width or
// candidate count, a beam-search frame shorter than the first, a multi-array
// that is not three-dimensional contiguous Float32) throw
// std::invalid_argument naming the problem. Nothing is kept between calls.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/ARPALanguageModel.h"
#include "Sonavex/vocabulary/CtcBeam.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

// The pieces of the ids joined, "▁" read as a space, blanks and tabs trimmed
// from both ends; ids without a piece are skipped.
[[nodiscard]] std::string decodeCtcTokenIds(std::span<const int> tokenIds,
                                            const std::map<int, std::string>& vocabulary);

[[nodiscard]] std::string ctcGreedyDecode(std::span<const std::vector<float>> logProbs,
                                          const std::map<int, std::string>& vocabulary, int blankId);
[[nodiscard]] std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs,
                                          const std::map<int, std::string>& vocabulary, int blankId);

// ln(e^a + e^b), exact when either side is minus infinity.
[[nodiscard]] float logAddExp(float a, float b) noexcept;

// `lm` may be null: no language model, and then lmWeight and wordBonus do
// nothing. Each word the model scores adds lmWeight × score + wordBonus.
[[nodiscard]] std::string ctcBeamSearch(std::span<const std::vector<float>> logProbs,
                                        const std::map<int, std::string>& vocabulary, const ARPALanguageModel* lm,
                                        int beamWidth, float lmWeight, float wordBonus, int blankId,
                                        int tokenCandidates);
[[nodiscard]] std::string ctcBeamSearch(const platform::MLMultiArray& logProbs,
                                        const std::map<int, std::string>& vocabulary, const ARPALanguageModel* lm,
                                        int beamWidth, float lmWeight, float wordBonus, int blankId,
                                        int tokenCandidates);

}  // namespace sonavex
