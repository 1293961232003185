#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <utility>

#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstantsLoader.h"
#include "Sonavex/tts/pockettts/PocketTtsResourceDownloader.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceCloner.h"
#include "platform/foundation/FileError.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

std::string secondsSince(std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

platform::MLModelConfiguration cpuAndGPU() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndGPU;
    return configuration;
}

// A failure that an interrupted download explains: some file the cache check
// does not look at is absent. Fetching what is missing may mend it.
bool isMissingFile(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::MLError& error) {
        using Kind = platform::MLError::Kind;
        return error.kind() == Kind::modelNotFound || error.kind() == Kind::programMissing ||
               error.kind() == Kind::unsupportedModelFormat || error.kind() == Kind::invalidDescription;
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        return error.kind() == PocketTtsConstantsLoader::LoadError::Kind::fileNotFound;
    } catch (const platform::FileError& error) {
        return error.code() == platform::FileError::Code::noSuchFile;
    } catch (...) {
        return false;
    }
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

struct PocketTtsModelStore::ProducerLease::Count {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

PocketTtsModelStore::ProducerLease::~ProducerLease() {
    if (!count_) return;
    const std::lock_guard lock(count_->mutex);
    --count_->running;
    count_->ended.notify_all();
}

PocketTtsModelStore::PocketTtsModelStore(std::optional<fs::path> directory)
    : producers_(std::make_shared<ProducerLease::Count>()), directory_(std::move(directory)) {}

PocketTtsModelStore::ProducerLease PocketTtsModelStore::producerStarted() {
    const std::lock_guard lock(producers_->mutex);
    ++producers_->running;
    return ProducerLease(producers_);
}

void PocketTtsModelStore::waitForProducers() const {
    std::unique_lock lock(producers_->mutex);
    producers_->ended.wait(lock, [&] { return producers_->running == 0; });
}

void PocketTtsModelStore::loadIfNeeded() {
    {
        const std::lock_guard lock(mutex_);
        if (condStepModel_ && constantsBundle_) return;
    }
    bool foundInCache = false;
    const fs::path repository = PocketTtsResourceDownloader::ensureModels(directory_, {}, &foundInCache);
    {
        const std::lock_guard lock(mutex_);
        repoDirectory_ = repository;
    }
    try {
        loadFromRepository(repository);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (foundInCache && isMissingFile(failure)) {
            // The cache check saw every name, yet a file inside is missing, as
            // an interrupted download leaves it: fetch what is missing, once.
            DownloadUtils::downloadRepo(Repo::pocketTts, repository.parent_path(), std::nullopt);
            loadFromRepository(repository);
            return;
        }
        // A file that is there but does not load (a damaged model, cut-short
        // constants) stays damaged until deleted: fetch the whole repository
        // once more and try once more, as a broken cache is mended elsewhere.
        logger_.warning("Loading the cached PocketTTS models failed (" + describe(failure) +
                        "); deleting the cache and downloading again");
        DownloadUtils::clearModelCache(Repo::pocketTts, repository.parent_path());
        const fs::path fresh = PocketTtsResourceDownloader::ensureModels(directory_);
        loadFromRepository(fresh);
    }
}

void PocketTtsModelStore::loadFromRepository(const fs::path& repository) {
    const std::lock_guard lock(mutex_);
    if (condStepModel_ && constantsBundle_) return;
    logger_.info("Loading PocketTTS CoreML models...");
    const platform::MLModelConfiguration configuration = cpuAndGPU();
    const auto start = std::chrono::steady_clock::now();
    const auto load = [&](std::string_view name) {
        platform::MLModel model = platform::MLModel::load(repository / std::string(name), configuration);
        logger_.info("Loaded " + std::string(name));
        return model;
    };
    StepModels models{load(ModelNames::PocketTTS::condStepFile), load(ModelNames::PocketTTS::flowlmStepFile),
                      load(ModelNames::PocketTTS::flowDecoderFile), load(ModelNames::PocketTTS::mimiDecoderFile)};
    logger_.info("All PocketTTS models loaded in " + secondsSince(start) + "s");

    PocketTtsConstantsBundle constants = PocketTtsConstantsLoader::load(repository);
    condStepModel_ = std::move(models.condStep);
    flowlmStepModel_ = std::move(models.flowlmStep);
    flowDecoderModel_ = std::move(models.flowDecoder);
    mimiDecoderModel_ = std::move(models.mimiDecoder);
    constantsBundle_ = std::move(constants);
    logger_.info("PocketTTS constants loaded");
}

platform::MLModel PocketTtsModelStore::requireModel(const std::optional<platform::MLModel>& model,
                                                    const char* missingText) const {
    if (!model) throw PocketTTSError::modelNotFound(missingText);
    return *model;
}

platform::MLModel PocketTtsModelStore::condStep() const {
    const std::lock_guard lock(mutex_);
    return requireModel(condStepModel_, "PocketTTS cond_step model not loaded");
}

platform::MLModel PocketTtsModelStore::flowlmStep() const {
    const std::lock_guard lock(mutex_);
    return requireModel(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

platform::MLModel PocketTtsModelStore::flowDecoder() const {
    const std::lock_guard lock(mutex_);
    return requireModel(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

platform::MLModel PocketTtsModelStore::mimiDecoder() const {
    const std::lock_guard lock(mutex_);
    return requireModel(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

const PocketTtsConstantsBundle& PocketTtsModelStore::constants() const {
    const std::lock_guard lock(mutex_);
    if (!constantsBundle_) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return *constantsBundle_;
}

fs::path PocketTtsModelStore::repoDir() const {
    const std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return *repoDirectory_;
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice) {
    fs::path repository;
    {
        const std::lock_guard lock(mutex_);
        if (const auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
        if (!repoDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        repository = *repoDirectory_;
    }
    PocketTtsVoiceData data = PocketTtsResourceDownloader::ensureVoice(voice, repository);
    const std::lock_guard lock(mutex_);
    voiceCache_.insert_or_assign(voice, data);
    return data;
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        const std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    fs::path encoderFolder = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    try {
        loadMimiEncoder(encoderFolder);
    } catch (...) {
        // A damaged encoder is fetched once more and tried once more. Only
        // its own folder goes: syntheses read the constants beside it.
        logger_.warning("Loading the cached Mimi encoder failed (" + describe(std::current_exception()) +
                        "); deleting it and downloading again");
        std::error_code ignored;
        fs::remove_all(encoderFolder, ignored);
        encoderFolder = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
        loadMimiEncoder(encoderFolder);
    }
}

void PocketTtsModelStore::loadMimiEncoder(const fs::path& encoderFolder) {
    const std::lock_guard lock(mutex_);
    if (!repoDirectory_) repoDirectory_ = encoderFolder.parent_path();
    if (mimiEncoderModel_) return;
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    mimiEncoderModel_ = platform::MLModel::load(encoderFolder, cpuAndGPU());
    logger_.info("Mimi encoder loaded in " + secondsSince(start) + "s");
}

platform::MLModel PocketTtsModelStore::mimiEncoder() const {
    const std::lock_guard lock(mutex_);
    return requireModel(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    const std::lock_guard lock(mutex_);
    if (!repoDirectory_) return false;
    std::error_code ignored;
    return fs::exists(*repoDirectory_ / std::string(ModelNames::PocketTTS::mimiEncoderFile), ignored);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    // Reading a recording can take long; syntheses need the lock meanwhile.
    const std::vector<float> samples = PocketTtsVoiceCloner::loadAudio(audioFile);
    return cloneVoice(std::span<const float>(samples));
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    const std::lock_guard lock(mutex_);
    return PocketTtsVoiceCloner::cloneVoice(
        samples, requireModel(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."));
}

}  // namespace sonavex
