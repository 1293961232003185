// Fixed values of the speech synthesisers: the Kokoro voice catalogue, its
// audio and frame sizes, the chunking and tail-guard thresholds, where the
// model files come from, and the two helpers that clean chunk text.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/text/Regex.h"

namespace sonavex::TtsConstants {

inline constexpr std::string_view recommendedVoice = "af_heart";

// When a call names no voice, a speaker id other than the manager's default
// picks the voice at |id| modulo the catalogue's size.
inline constexpr std::array<std::string_view, 54> availableVoices = {
    "af_alloy",    "af_aoede",    "af_bella",   "af_heart", "af_jessica", "af_kore",   "af_nicole",   "af_nova",
    "af_river",    "af_sarah",    "af_sky",     "am_adam",  "am_echo",    "am_eric",   "am_fenrir",   "am_liam",
    "am_michael",  "am_onyx",     "am_puck",    "am_santa", "bf_alice",   "bf_emma",   "bf_isabella", "bf_lily",
    "bm_daniel",   "bm_fable",    "bm_george",  "bm_lewis", "ef_dora",    "em_alex",   "em_santa",    "ff_siwis",
    "hf_alpha",    "hf_beta",     "hm_omega",   "hm_psi",   "if_sara",    "im_nicola", "jf_alpha",    "jf_gongitsune",
    "jf_nezumi",   "jf_tebukuro", "jm_kumo",    "pf_dora",  "pm_alex",    "pm_santa",  "zf_xiaobei",  "zf_xiaoni",
    "zf_xiaoxiao", "zf_xiaoyi",   "zm_yunjian", "zm_yunxi", "zm_yunxia",  "zm_yunyang"};

inline constexpr int audioSampleRate = 24000;
// Audio samples per duration frame of the model (25 ms).
inline constexpr int kokoroFrameSamples = 600;
// The 5-second variant drops its last shortVariantGuardFrameCount frames from
// audio longer than that and shorter than the threshold.
inline constexpr double shortVariantGuardThresholdSeconds = 4.5;
inline constexpr int shortVariantGuardFrameCount = 4;
// Token ceiling up to which the chunker merges short sentences.
inline constexpr int shortSentenceMergeTokenThreshold = 242;
inline constexpr std::string_view defaultRepository = "Talvenor/kokoro-82m-coreml";
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

// Bracket characters removed from a chunk's text before synthesis.
[[nodiscard]] const std::set<char32_t>& delimiterCharacters();
// A run of whitespace, "\s+".
[[nodiscard]] const platform::text::Regex& whitespacePattern();

}  // namespace sonavex::TtsConstants
