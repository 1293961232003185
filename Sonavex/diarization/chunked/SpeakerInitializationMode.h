// How SpeakerManager::initializeKnownSpeakers treats speakers it is given
// whose identifier is already stored.
#pragma once

namespace sonavex {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace sonavex
