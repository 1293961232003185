// Whole-recording features and their chunking for the Sortformer model.
#include "Sonavex/diarization/sortformer/SortformerFeatureLoader.h"

#include <algorithm>

#include "Sonavex/diarization/sortformer/SortformerStreamingFeatures.h"

namespace sonavex {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc_(config.chunkLeftContext * config.subsamplingFactor),
      rc_(config.chunkRightContext * config.subsamplingFactor),
      chunkLen_(config.chunkLen * config.subsamplingFactor),
      melFeatures_(config.melFeatures) {
    AudioMelSpectrogram melSpectrogram = makeSortformerMelSpectrogram();
    AudioMelSpectrogram::FlatResult features = melSpectrogram.computeFlatTransposed(audio, 0.0F, PaddingMode::center);
    featLength_ = features.melLength;
    // An empty recording comes back as one row of zeros that stands for no frame.
    featSeqLength_ = featLength_ == 0 ? 0 : features.numFrames;
    featSeq_ = std::move(features.mel);
    featSeq_.resize(static_cast<std::size_t>(featSeqLength_ * melFeatures_));
    numChunks_ = chunkLen_ > 0 ? std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(startFeat_ + chunkLen_, featLength_);
    if (startFeat_ >= endFeat_ || endFeat_ + rc_ > featLength_) return std::nullopt;

    Chunk chunk;
    chunk.leftOffset = std::min(lc_, startFeat_);
    const std::int64_t from = startFeat_ - chunk.leftOffset;
    chunk.chunkFeatures.assign(featSeq_.begin() + static_cast<std::ptrdiff_t>(from * melFeatures_),
                               featSeq_.begin() + static_cast<std::ptrdiff_t>((endFeat_ + rc_) * melFeatures_));
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(endFeat_ + rc_ - from, featSeqLength_ - from));
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

}  // namespace sonavex
