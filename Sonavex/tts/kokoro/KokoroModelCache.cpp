#include "Sonavex/tts/kokoro/KokoroModelCache.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizer.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"

namespace sonavex {

namespace {

std::string readyLine(const std::map<ModelNames::TTS::Variant, platform::MLModel>& models) {
    std::vector<std::string> labels;
    for (const auto& entry : models) labels.push_back(TtsModels::label(entry.first));
    std::sort(labels.begin(), labels.end());
    std::string line = "Kokoro models ready: [";
    for (std::size_t i = 0; i < labels.size(); ++i) line += (i == 0 ? "" : ", ") + labels[i];
    return line + "]";
}

}  // namespace

KokoroModelCache::KokoroModelCache(std::optional<std::filesystem::path> directory)
    : logger_("com.sonavex.tts", "KokoroModelCache"), directory_(std::move(directory)) {}

std::optional<platform::MLModel> KokoroModelCache::referenceModel() const {
    if (const auto found = kokoroModels_.find(Variant::fifteenSecond); found != kokoroModels_.end())
        return found->second;
    if (!kokoroModels_.empty()) return kokoroModels_.begin()->second;
    return std::nullopt;
}

void KokoroModelCache::loadModelsIfNeeded(const std::optional<std::set<Variant>>& variants) {
    std::set<Variant> requested;
    if (variants && !variants->empty())
        requested = *variants;
    else
        requested = {Variant::fiveSecond, Variant::fifteenSecond};

    std::set<Variant> missing;
    std::set<Variant> toDownload;
    {
        std::lock_guard lock(mutex_);
        for (const Variant variant : requested)
            if (!kokoroModels_.contains(variant)) missing.insert(variant);
        if (missing.empty()) return;
        for (const Variant variant : missing)
            if (!downloadedModels_.contains(variant)) toDownload.insert(variant);
    }

    std::optional<TtsModels> downloaded;
    if (!toDownload.empty()) downloaded = TtsModels::download(toDownload, TtsConstants::defaultRepository, directory_);

    std::lock_guard lock(mutex_);
    if (downloaded)
        for (const auto& [variant, model] : downloaded->kokoroModels())
            downloadedModels_.insert_or_assign(variant, model);

    for (const Variant variant : missing) {
        const auto found = downloadedModels_.find(variant);
        if (found == downloadedModels_.end()) throw TTSError::modelNotFound(ModelNames::TTS::fileName(variant));
        kokoroModels_.insert_or_assign(variant, found->second);
        tokenLengthCache_.insert_or_assign(variant, KokoroSynthesizer::inferTokenLength(found->second));
        logger_.info("Loaded Kokoro " + TtsModels::label(variant) + " model from cache");
    }

    if (!referenceDimension_)
        if (const auto reference = referenceModel()) referenceDimension_ = KokoroSynthesizer::refDim(*reference);

    logger_.info(readyLine(kokoroModels_));
}

platform::MLModel KokoroModelCache::model(Variant variant) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = kokoroModels_.find(variant); found != kokoroModels_.end()) return found->second;
    }
    loadModelsIfNeeded(std::set<Variant>{variant});
    std::lock_guard lock(mutex_);
    const auto found = kokoroModels_.find(variant);
    if (found == kokoroModels_.end()) throw TTSError::modelNotFound(ModelNames::TTS::fileName(variant));
    return found->second;
}

std::int64_t KokoroModelCache::tokenLength(Variant variant) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = tokenLengthCache_.find(variant); found != tokenLengthCache_.end()) return found->second;
    }
    const platform::MLModel loaded = model(variant);
    const std::int64_t length = KokoroSynthesizer::inferTokenLength(loaded);
    std::lock_guard lock(mutex_);
    tokenLengthCache_.insert_or_assign(variant, length);
    return length;
}

std::int64_t KokoroModelCache::referenceEmbeddingDimension() {
    {
        std::lock_guard lock(mutex_);
        if (referenceDimension_) return *referenceDimension_;
        if (const auto reference = referenceModel()) {
            referenceDimension_ = KokoroSynthesizer::refDim(*reference);
            return *referenceDimension_;
        }
    }
    loadModelsIfNeeded(std::set<Variant>{Variant::fifteenSecond});
    std::lock_guard lock(mutex_);
    const auto reference = referenceModel();
    if (!reference) throw TTSError::modelNotFound("Kokoro reference embedding model not available");
    // A concurrent caller may have set it from the same model meanwhile; the
    // value would be the same, and it is never changed once set.
    if (!referenceDimension_) referenceDimension_ = KokoroSynthesizer::refDim(*reference);
    return *referenceDimension_;
}

void KokoroModelCache::registerPreloadedModels(const TtsModels& models) {
    std::lock_guard lock(mutex_);
    for (const auto& [variant, model] : models.kokoroModels()) {
        downloadedModels_.insert_or_assign(variant, model);
        kokoroModels_.insert_or_assign(variant, model);
        tokenLengthCache_.insert_or_assign(variant, KokoroSynthesizer::inferTokenLength(model));
    }
    if (referenceDimension_) return;
    std::optional<platform::MLModel> reference = models.model(Variant::fifteenSecond);
    if (!reference) reference = referenceModel();
    if (reference) referenceDimension_ = KokoroSynthesizer::refDim(*reference);
}

namespace KokoroSynthesizer {

namespace {
std::shared_ptr<KokoroModelCache> boundModelCache() {
    auto cache = Context::modelCache();
    if (!cache)
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or "
            "withModelCache(_:operation:).");
    return cache;
}
}  // namespace

void loadModel(std::optional<ModelNames::TTS::Variant> variant) {
    auto cache = boundModelCache();
    if (variant)
        cache->loadModelsIfNeeded(std::set<ModelNames::TTS::Variant>{*variant});
    else
        cache->loadModelsIfNeeded(std::nullopt);
}

platform::MLModel model(ModelNames::TTS::Variant variant) {
    return boundModelCache()->model(variant);
}

}  // namespace KokoroSynthesizer

}  // namespace sonavex
