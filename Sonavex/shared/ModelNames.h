// The file names each model repository provides and the sets of names a cache
// folder must hold before its model set counts as complete.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/shared/Repo.h"

namespace sonavex::ModelNames {

using NameSet = std::set<std::string>;

namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
const NameSet& requiredModels();
// The fused set has no separate encoder.
const NameSet& requiredModelsFused();
// The vocabulary file of a recogniser repository (the same for every one).
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.0.0";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// The 8-bit encoder in its sub-folder stands for the encoder.
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace Qwen3ASR {
inline constexpr std::string_view audioEncoderFile = "qwen3_asr_audio_encoder_v2.mlmodelc";
inline constexpr std::string_view embeddingFile = "qwen3_asr_embedding.mlmodelc";
inline constexpr std::string_view embeddingsFile = "qwen3_asr_embeddings.bin";
inline constexpr std::string_view decoderStatefulFile = "qwen3_asr_decoder_stateful.mlmodelc";
inline constexpr std::string_view decoderFullFile = "qwen3_asr_decoder_full.mlmodelc";
inline constexpr std::string_view decoderStackFile = "qwen3_asr_decoder_stack.mlmodelc";
inline constexpr std::string_view decoderPrefillFile = "qwen3_asr_decoder_prefill.mlmodelc";
inline constexpr std::string_view lmHeadFile = "qwen3_asr_lm_head.mlmodelc";
const NameSet& requiredModels();
const NameSet& requiredModelsFull();
}  // namespace Qwen3ASR

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view mimiDecoder = "mimi_decoder_v2";
inline constexpr std::string_view mimiEncoder = "mimi_encoder";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder_v2.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoder.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";
const NameSet& requiredModels();
// Only voice cloning needs the encoder.
const NameSet& voiceCloningModels();
}  // namespace PocketTTS

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

// The streaming Sortformer diarizer's model files. Its configuration presets
// (defaultConfiguration, isCompatible, bundle of a configuration) live with
// the diarizer in Sonavex/diarization/sortformer/SortformerConfig.h.
namespace Sortformer {
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1 };
const std::array<Variant, 6>& allVariants() noexcept;
std::string name(Variant variant);
// name + ".mlmodelc".
std::string fileName(Variant variant);
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "Sortformer_v2.1.mlmodelc";
std::string bundle(Variant variant);
const NameSet& requiredModels();
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
const std::array<Variant, 4>& allVariants() noexcept;
// "AMI", "CALLHOME", "DIHARD II", "DIHARD III"; also the variant's description and id.
std::string rawValue(Variant variant);
std::optional<Variant> variantFromRawValue(std::string_view text) noexcept;
std::string description(Variant variant);
std::string id(Variant variant);
// The file stem inside the variant's folder, such as "ls_eend_dih3_step".
std::string name(Variant variant);
// rawValue + "/" + name; the dataset folders keep their blanks.
std::string stem(Variant variant);
std::string modelFile(Variant variant);
std::string configFile(Variant variant);
// [modelFile, configFile].
std::vector<std::string> fileNames(Variant variant);
inline constexpr Variant defaultVariant = Variant::dihard3;
std::vector<std::string> bundle(Variant variant);
std::vector<std::string> defaultBundle();
const NameSet& requiredModels();
}  // namespace LSEEND

namespace TTS {
enum class Variant { fiveSecond, fifteenSecond };
const std::array<Variant, 2>& allVariants() noexcept;
std::string fileName(Variant variant);
int maxDurationSeconds(Variant variant);
inline constexpr Variant defaultVariant = Variant::fifteenSecond;
inline constexpr std::string_view defaultBundle = "kokoro_21_15s.mlmodelc";
std::string bundle(Variant variant);
const NameSet& requiredModels();
}  // namespace TTS

// The names that must all exist in `repo`'s cache folder. The variant is taken
// verbatim where a repository uses it (a full file name for Kokoro and
// Sortformer, a stem for LS-EEND, "offline" for the diarizer) and ignored
// everywhere else.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace sonavex::ModelNames
