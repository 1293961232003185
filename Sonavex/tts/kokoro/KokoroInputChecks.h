// What the Kokoro engine does around its pipeline before any model runs:
// loading the vocabulary-filtered lexicon, cleaning the caller's text,
// making sure words the lexicon lacks can be spelled out, making sure the
// lexicon file is present, and measuring folders for diagnostics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sonavex::KokoroSynthesizer {

// Loads the vocabulary and then the lexicon, keeping only phoneme tokens the
// vocabulary knows; their errors pass through.
void loadSimplePhonemeDictionary();

// Trimmed, without brackets, runs of white space made one space. Throws
// TTSError::processingFailed when nothing is left.
[[nodiscard]] std::string sanitizeInput(std::string_view text);
[[nodiscard]] std::string removeDelimiterCharacters(std::string_view text);

// When words of `text` are missing from the loaded lower-case lexicon, the
// grapheme-to-phoneme model must load (`loadGraphemeToPhonemeModel`, which
// throws when it cannot); if it cannot, the check throws
// TTSError::processingFailed, or only prints a warning when "CI" is set.
void validateTextHasDictionaryCoverage(std::string_view text, const std::function<void()>& loadGraphemeToPhonemeModel);
// The same with the process's English grapheme-to-phoneme model.
void validateTextHasDictionaryCoverage(std::string_view text);

// Fetches the lexicon file through the lexicon asset manager bound to the
// current call; throws TTSError::processingFailed when none is bound.
void ensureRequiredFiles();

// Bytes of the regular files below `folder`; 0 when it cannot be read.
[[nodiscard]] std::int64_t directorySize(const std::filesystem::path& folder) noexcept;

}  // namespace sonavex::KokoroSynthesizer
