#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"

namespace sonavex::KokoroSynthesizer {

const AppLogger& logger() {
    static const AppLogger instance("KokoroSynthesizer");
    return instance;
}

LexiconCache& lexiconCache() {
    static LexiconCache instance;
    return instance;
}

MultiArrayPool& multiArrayPool() {
    static MultiArrayPool instance;
    return instance;
}

}  // namespace sonavex::KokoroSynthesizer
