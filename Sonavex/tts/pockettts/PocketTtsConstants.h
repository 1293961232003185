// The fixed dimensions and tuning values that every stage of PocketTts
// synthesis shares: frame and latent sizes, the vocabulary and embedding
// shapes of the constant files, the end-of-speech rule and the chunk limit.
#pragma once

#include <string_view>

namespace sonavex::PocketTtsConstants {

inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;  // 80 ms at 24000 Hz
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int embeddingDim = 1024;
inline constexpr int numLsdSteps = 8;
inline constexpr float temperature = 0.7F;
inline constexpr float eosThreshold = -4.0F;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int maxTokensPerChunk = 50;
inline constexpr int kvCacheLayers = 6;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace sonavex::PocketTtsConstants
