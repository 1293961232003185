// The small files the Kokoro synthesiser needs besides its models, kept in
// the synthesis cache below "Models/kokoro" and fetched from the Kokoro
// repository of the model hub when missing: lexicon files and one embedding
// file per voice. Names come from callers and end up in a file path and a
// URL, so a name that is empty, "." or "..", holds a path separator, NUL or a
// control character is refused with TTSError::processingFailed before
// anything is touched; accepted names are percent-encoded as one URL segment.
#pragma once

#include <filesystem>
#include <string>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex::TtsResourceDownloader {

// The local file, fetched first when it is missing. Throws TTSError
// (processingFailed for a refused name, modelNotFound with "Failed to
// download " + name + ": " + reason for a failed fetch), and passes on the
// cache root's, the folder's and the registry's errors.
std::filesystem::path ensureLexiconFile(const std::string& name);

// The bytes of the voice's embedding file, fetched and stored nowhere. Throws
// TTSError (processingFailed for a refused name, modelNotFound with "Voice
// embedding JSON unavailable for " + voice + ": " + reason for a failed fetch).
std::string downloadVoiceEmbedding(const std::string& voice);

// Makes sure "Models/kokoro/voices/<voice>.json" is in the cache; a present
// file is neither fetched nor logged.
void ensureVoiceEmbedding(const std::string& voice);

// Category "TtsResourceDownloader", under the default subsystem of its first use.
const AppLogger& logger();

}  // namespace sonavex::TtsResourceDownloader
