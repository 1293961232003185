// The two synthesis engines of the speech package, named for callers that
// offer a choice; nothing in the package branches on it.
#pragma once

namespace sonavex {

enum class TtsBackend { kokoro, pocketTts };

}  // namespace sonavex
