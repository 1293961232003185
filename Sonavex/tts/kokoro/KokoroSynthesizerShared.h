// The Kokoro engine's process-wide state: its logger, its pronunciation
// lexicon and its pool of model input arrays, each made on first use and
// kept for the life of the process.
#pragma once

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/kokoro/LexiconCache.h"
#include "Sonavex/tts/kokoro/MultiArrayPool.h"

namespace sonavex::KokoroSynthesizer {

// Category "KokoroSynthesizer", the package's default subsystem.
[[nodiscard]] const AppLogger& logger();
[[nodiscard]] LexiconCache& lexiconCache();
[[nodiscard]] MultiArrayPool& multiArrayPool();

}  // namespace sonavex::KokoroSynthesizer
