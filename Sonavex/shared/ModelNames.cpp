// The required file sets, built once on first use and never changed.
#include "Sonavex/shared/ModelNames.h"

namespace sonavex::ModelNames {

namespace {

NameSet names(std::initializer_list<std::string_view> items) {
    NameSet result;
    for (const auto item : items) result.emplace(item);
    return result;
}

}  // namespace

const NameSet& Diarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

const NameSet& ASR::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ASR::requiredModelsFused() {
    static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}

std::string ASR::vocabulary(Repo) {
    return std::string(vocabularyFile);
}

const NameSet& CTC::requiredModels() {
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& VAD::requiredModels() {
    static const NameSet set = names({sileroVadFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

const NameSet& NemotronStreaming::requiredModels() {
    static const NameSet set = names({preprocessorFile, encoderInt8File, decoderFile, jointFile, tokenizer, metadata});
    return set;
}

const NameSet& Qwen3ASR::requiredModels() {
    static const NameSet set = names({audioEncoderFile, embeddingFile, decoderStatefulFile});
    return set;
}

const NameSet& Qwen3ASR::requiredModelsFull() {
    static const NameSet set = names({audioEncoderFile, decoderStatefulFile, embeddingsFile});
    return set;
}

const NameSet& PocketTTS::requiredModels() {
    static const NameSet set = names({condStepFile, flowlmStepFile, flowDecoderFile, mimiDecoderFile, constantsBinDir});
    return set;
}

const NameSet& PocketTTS::voiceCloningModels() {
    static const NameSet set = names({mimiEncoderFile});
    return set;
}

const NameSet& MultilingualG2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}

const NameSet& G2P::requiredModels() {
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}

// Sortformer

const std::array<Sortformer::Variant, 6>& Sortformer::allVariants() noexcept {
    static constexpr std::array<Variant, 6> variants{Variant::fastV2,        Variant::fastV2_1,
                                                     Variant::balancedV2,    Variant::balancedV2_1,
                                                     Variant::highContextV2, Variant::highContextV2_1};
    return variants;
}

std::string Sortformer::name(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    }
    return {};
}

std::string Sortformer::fileName(Variant variant) {
    return name(variant) + ".mlmodelc";
}

std::string Sortformer::bundle(Variant variant) {
    return fileName(variant);
}

const NameSet& Sortformer::requiredModels() {
    static const NameSet set = [] {
        NameSet result;
        for (const auto variant : allVariants()) result.insert(fileName(variant));
        return result;
    }();
    return set;
}

// LS-EEND

const std::array<LSEEND::Variant, 4>& LSEEND::allVariants() noexcept {
    static constexpr std::array<Variant, 4> variants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                     Variant::dihard3};
    return variants;
}

std::string LSEEND::rawValue(Variant variant) {
    switch (variant) {
        case Variant::ami: return "AMI";
        case Variant::callhome: return "CALLHOME";
        case Variant::dihard2: return "DIHARD II";
        case Variant::dihard3: return "DIHARD III";
    }
    return {};
}

std::optional<LSEEND::Variant> LSEEND::variantFromRawValue(std::string_view text) noexcept {
    for (const auto variant : allVariants())
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

std::string LSEEND::description(Variant variant) {
    return rawValue(variant);
}

std::string LSEEND::id(Variant variant) {
    return rawValue(variant);
}

std::string LSEEND::name(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami_step";
        case Variant::callhome: return "ls_eend_callhome_step";
        case Variant::dihard2: return "ls_eend_dih2_step";
        case Variant::dihard3: return "ls_eend_dih3_step";
    }
    return {};
}

std::string LSEEND::stem(Variant variant) {
    return rawValue(variant) + "/" + name(variant);
}

std::string LSEEND::modelFile(Variant variant) {
    return stem(variant) + ".mlmodelc";
}

std::string LSEEND::configFile(Variant variant) {
    return stem(variant) + ".json";
}

std::vector<std::string> LSEEND::fileNames(Variant variant) {
    return {modelFile(variant), configFile(variant)};
}

std::vector<std::string> LSEEND::bundle(Variant variant) {
    return fileNames(variant);
}

std::vector<std::string> LSEEND::defaultBundle() {
    return fileNames(defaultVariant);
}

const NameSet& LSEEND::requiredModels() {
    static const NameSet set = [] {
        NameSet result;
        for (const auto variant : allVariants())
            for (auto& file : fileNames(variant)) result.insert(std::move(file));
        return result;
    }();
    return set;
}

// Kokoro

const std::array<TTS::Variant, 2>& TTS::allVariants() noexcept {
    static constexpr std::array<Variant, 2> variants{Variant::fiveSecond, Variant::fifteenSecond};
    return variants;
}

std::string TTS::fileName(Variant variant) {
    return variant == Variant::fiveSecond ? "kokoro_21_5s.mlmodelc" : "kokoro_21_15s.mlmodelc";
}

int TTS::maxDurationSeconds(Variant variant) {
    return variant == Variant::fiveSecond ? 5 : 15;
}

std::string TTS::bundle(Variant variant) {
    return fileName(variant);
}

const NameSet& TTS::requiredModels() {
    static const NameSet set = {fileName(Variant::fiveSecond), fileName(Variant::fifteenSecond)};
    return set;
}

NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    switch (repo) {
        case Repo::vad: return VAD::requiredModels();
        case Repo::parakeet:
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::diarizer:
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: {
            NameSet result = variant ? NameSet{*variant} : TTS::requiredModels();
            result.insert(G2P::requiredModels().begin(), G2P::requiredModels().end());
            result.insert(MultilingualG2P::requiredModels().begin(), MultilingualG2P::requiredModels().end());
            return result;
        }
        case Repo::sortformer: return variant ? NameSet{*variant} : Sortformer::requiredModels();
        case Repo::lseend:
            return variant ? NameSet{*variant + ".mlmodelc", *variant + ".json"} : LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::qwen3Asr:
        case Repo::qwen3AsrInt8: return Qwen3ASR::requiredModelsFull();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    }
    return {};
}

}  // namespace sonavex::ModelNames
