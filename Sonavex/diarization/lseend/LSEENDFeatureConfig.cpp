// The LS-EEND front end's configuration and its limits.
#include "Sonavex/diarization/lseend/LSEENDFeatureConfig.h"

#include <limits>
#include <string>

#include "Sonavex/diarization/lseend/LSEENDError.h"

namespace sonavex {

LSEENDFeatureConfig::LSEENDFeatureConfig(const LSEENDModelMetadata& metadata)
    : sampleRate(metadata.resolvedSampleRate()),
      winLength(metadata.resolvedWinLength()),
      hopLength(metadata.resolvedHopLength()),
      nFFT(metadata.resolvedFFTSize()),
      nMels(metadata.resolvedMelCount()),
      contextRecp(metadata.resolvedContextRecp()),
      subsampling(metadata.resolvedSubsampling()),
      inputDim(metadata.inputDim()) {}

void requireServableFeatureConfig(const LSEENDFeatureConfig& config) {
    const auto refuse = [](const std::string& detail) { throw LSEENDError::invalidMetadata(detail); };
    constexpr std::int64_t largestSize = std::numeric_limits<int>::max();
    const std::pair<const char*, std::int64_t> sizes[] = {
        {"sample rate", config.sampleRate}, {"window length", config.winLength}, {"FFT size", config.nFFT},
        {"hop length", config.hopLength},   {"mel count", config.nMels},         {"subsampling", config.subsampling}};
    for (const auto& [name, value] : sizes) {
        if (value < 1) refuse(std::string("the ") + name + " must be positive, is " + std::to_string(value) + ".");
        if (value > largestSize) refuse(std::string("the ") + name + " " + std::to_string(value) + " is too large.");
    }
    if (config.winLength > config.nFFT)
        refuse("the window length " + std::to_string(config.winLength) + " exceeds the FFT size " +
               std::to_string(config.nFFT) + ".");
    if (config.hopLength > config.nFFT)
        refuse("the hop length " + std::to_string(config.hopLength) + " exceeds the FFT size " +
               std::to_string(config.nFFT) + ".");
    if (config.contextRecp < 0)
        refuse("the context must not be negative, is " + std::to_string(config.contextRecp) + ".");
    if (config.contextRecp > largestSize)
        refuse("the context " + std::to_string(config.contextRecp) + " is too large.");
    const std::int64_t splicedFrames = 2 * config.contextRecp + 1;
    if (config.subsampling > splicedFrames)
        refuse("the subsampling " + std::to_string(config.subsampling) +
               " exceeds 2 × context + 1 = " + std::to_string(splicedFrames) + ".");
    std::int64_t splicedWidth = 0;
    if (__builtin_mul_overflow(config.nMels, splicedFrames, &splicedWidth) || splicedWidth > largestSize)
        refuse("the spliced width of " + std::to_string(config.nMels) + " mel bands over " +
               std::to_string(splicedFrames) + " frames is too large.");
    if (config.inputDim < splicedWidth)
        refuse("the input width " + std::to_string(config.inputDim) + " is below the spliced width " +
               std::to_string(splicedWidth) + ".");
    if (config.inputDim > largestSize) refuse("the input width " + std::to_string(config.inputDim) + " is too large.");
}

std::shared_ptr<AudioMelSpectrogram> makeLSEENDSpectrogram(const LSEENDFeatureConfig& config) {
    requireServableFeatureConfig(config);
    return std::make_shared<AudioMelSpectrogram>(static_cast<int>(config.sampleRate), static_cast<int>(config.nMels),
                                                 static_cast<int>(config.nFFT), static_cast<int>(config.hopLength),
                                                 static_cast<int>(config.winLength), 0.0f, 1, 1e-10f,
                                                 LogFloorMode::clamped, true);
}

}  // namespace sonavex
