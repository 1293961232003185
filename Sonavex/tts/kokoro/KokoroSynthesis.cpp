#include "Sonavex/tts/kokoro/KokoroSynthesis.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Sonavex/shared/AudioWAV.h"
#include "Sonavex/shared/TaskLocal.h"
#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/MultilingualG2PLanguage.h"
#include "Sonavex/tts/MultilingualG2PModel.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsCustomLexicon.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/TtsResourceDownloader.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"
#include "Sonavex/tts/kokoro/KokoroChunker.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "Sonavex/tts/kokoro/KokoroVocabulary.h"
#include "Sonavex/tts/kokoro/KokoroVoiceEmbedding.h"

namespace sonavex::KokoroSynthesizer {

namespace {

using Variant = ModelNames::TTS::Variant;

std::string format3(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

std::string variantLabel(Variant variant) {
    return variant == Variant::fiveSecond ? "5s" : "15s";
}

std::size_t characterCount(const std::string& text) noexcept {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::uint8_t> encodeWav(const std::vector<float>& samples) {
    return AudioWAV::data(samples, outputSampleRate);
}

struct ChunkSynthesisResult {
    std::size_t index = 0;
    std::vector<float> samples;
    double predictionTime = 0;
};

}  // namespace

void appendWithCrossfade(std::vector<float>& joined, std::span<const float> next) {
    joined.reserve(joined.size() + next.size());
    const std::size_t e = std::min({crossfadeSamples, joined.size(), next.size()});
    if (e == 0) {
        joined.insert(joined.end(), next.begin(), next.end());
        return;
    }
    float* tail = joined.data() + (joined.size() - e);
    const float step = e == 1 ? 0.0f : 1.0f / static_cast<float>(e - 1);
    for (std::size_t k = 0; k < e; ++k) {
        const float fadeIn = e == 1 ? 1.0f : static_cast<float>(k) * step;
        tail[k] = tail[k] * (1.0f - fadeIn) + next[k] * fadeIn;
    }
    joined.insert(joined.end(), next.begin() + static_cast<std::ptrdiff_t>(e), next.end());
}

void normalizeToPeak(std::vector<float>& joined, std::vector<std::vector<float>>& chunkAudio) {
    float peak = 0.0f;
    for (float sample : joined) peak = std::max(peak, std::fabs(sample));
    if (!(peak > 0.0f)) return;
    for (float& sample : joined) sample /= peak;
    for (auto& chunk : chunkAudio)
        for (float& sample : chunk) sample /= peak;
}

void deEssAll(std::vector<float>& joined, std::vector<std::vector<float>>& chunkAudio) {
    AudioPostProcessor::applyTtsPostProcessing(joined, static_cast<float>(outputSampleRate), -3.0f, false);
    for (auto& chunk : chunkAudio)
        AudioPostProcessor::applyTtsPostProcessing(chunk, static_cast<float>(outputSampleRate), -3.0f, false);
}

float effectiveSpeed(float voiceSpeed) noexcept {
    // NaN falls to the floor rather than slipping past the comparison.
    const float factor = voiceSpeed >= 0.1f ? voiceSpeed : 0.1f;
    return std::fabs(factor - 1.0f) < 0.01f ? 1.0f : factor;
}

// Each chunk speaks at most its variant's length, and slowing down repeats
// samples; when even that could outgrow one WAV file the text is refused
// before any model runs, instead of failing after all of them.
void refuseAudioBeyondOneWav(const std::vector<ChunkEntry>& entries, float voiceSpeed) {
    std::uint64_t longest = 0;
    for (const auto& entry : entries)
        longest += static_cast<std::uint64_t>(entry.templateInfo.variant == Variant::fifteenSecond ? longNoiseFrames
                                                                                                   : shortNoiseFrames);
    longest *= speedRepeatCount(effectiveSpeed(voiceSpeed));
    if (longest <= AudioWAV::maximumSamples) return;
    const auto hours = [](std::uint64_t samples) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(samples) / outputSampleRate / 3600);
        return std::string(text);
    };
    throw TTSError::processingFailed("Text too long: it could make up to " + hours(longest) +
                                     " hours of audio, more than one WAV file holds (" +
                                     hours(AudioWAV::maximumSamples) + " hours at 24000 Hz)");
}

SynthesisResult finishResult(std::vector<float> joined, std::vector<ChunkInfo> chunks, Diagnostics diagnostics,
                             float voiceSpeed) {
    const float factor = effectiveSpeed(voiceSpeed);
    if (factor == 1.0f) {
        auto wav = encodeWav(joined);
        diagnostics.audioSampleBytes = 4 * static_cast<std::int64_t>(joined.size());
        diagnostics.outputWavBytes = static_cast<std::int64_t>(wav.size());
        return {std::move(wav), std::move(chunks), std::move(diagnostics)};
    }
    std::vector<float> concatenated;
    for (auto& chunk : chunks) {
        chunk.samples = adjustSamples(chunk.samples, factor);
        concatenated.insert(concatenated.end(), chunk.samples.begin(), chunk.samples.end());
    }
    auto wav = encodeWav(concatenated);
    auto updated =
        diagnostics.updating(4 * static_cast<std::int64_t>(concatenated.size()), static_cast<std::int64_t>(wav.size()));
    return {std::move(wav), std::move(chunks), std::move(updated)};
}

std::size_t chunkWorkerCount() noexcept {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Each model call already spreads over a few intra-op threads; running
    // more calls than cores / that share only makes them fight.
    constexpr std::size_t threadsPerCall = 2;
    return std::max<std::size_t>(1, cores / threadsPerCall);
}

void runBounded(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& job) {
    if (count == 0) return;
    workers = std::clamp<std::size_t>(workers, 1, count);
    std::atomic<std::size_t> nextIndex{0};
    std::stop_source stop;
    std::mutex errorMutex;
    std::exception_ptr firstError;
    auto worker = TaskLocalBindings::bind([&]() {
        while (!stop.stop_requested()) {
            const std::size_t index = nextIndex.fetch_add(1);
            if (index >= count) return;
            try {
                job(index);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!firstError) firstError = std::current_exception();
                stop.request_stop();
                return;
            }
        }
    });
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        try {
            for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([&worker] { worker(); });
        } catch (...) {
            // Fewer threads than asked still finish every job.
        }
        worker();
    }  // every thread is joined here
    if (firstError) std::rethrow_exception(firstError);
}

SynthesisResult synthesizeDetailed(const std::string& text, const std::string& voice, float voiceSpeed,
                                   std::optional<Variant> variantPreference,
                                   const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss) {
    const AppLogger& log = logger();
    log.info("Starting synthesis: '" + text + "'");
    log.info("Input length: " + std::to_string(characterCount(text)) + " characters");
    log.info(std::string("Variant preference requested: ") +
             (variantPreference ? variantLabel(*variantPreference) : std::string("automatic")));

    validateVoiceName(voice);

    auto assets = Context::lexiconAssets();
    if (!assets)
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires lexicon assets context. Use KokoroTtsManager or "
            "withLexiconAssets(_:operation:).");
    assets->ensureLexiconCache();

    // A voice file already held needs no look on disk or on the hub.
    if (!holdsVoiceEmbeddingPayload(voice)) {
        try {
            TtsResourceDownloader::ensureVoiceEmbedding(voice);
        } catch (...) {
            // The voice lookup below decides whether the synthesis can go on.
        }
    }

    const auto language = fromKokoroVoice(voice);
    std::optional<MultilingualG2PLanguage> chunkerLanguage;
    if (language && charsiuCode(*language) != "eng-us" && charsiuCode(*language) != "eng-uk") {
        MultilingualG2PModel::shared().loadIfNeeded();
        chunkerLanguage = language;
    }

    loadModel(variantPreference);
    loadSimplePhonemeDictionary();
    validateTextHasDictionaryCoverage(text);

    auto modelCache = Context::modelCache();
    if (!modelCache)
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or "
            "withModelCache(_:operation:).");

    const auto vocabulary = KokoroVocabulary::shared().getVocabulary();
    const TokenCapacities caps = capacities(variantPreference);

    const auto metrics = lexiconCache().metrics();
    const auto lexicons = lexiconCache().lexicons();
    std::optional<TtsCustomLexicon> customLexicon;
    if (auto bound = Context::customLexicon()) customLexicon = *bound;

    KokoroChunker::TokenSet allowed;
    allowed.reserve(vocabulary.size());
    for (const auto& [token, id] : vocabulary) allowed.insert(token);

    const auto chunks = KokoroChunker::chunk(text, *lexicons.word, *lexicons.caseSensitive, customLexicon,
                                             caps.longCapacity, false, allowed, phoneticOverrides, chunkerLanguage);
    if (chunks.empty()) throw TTSError::processingFailed("No valid words found in text");

    const Vocabulary vocab(vocabulary.begin(), vocabulary.end());
    const auto entries = buildChunkEntries(chunks, vocab, variantPreference, caps);
    refuseAudioBeyondOneWav(entries, voiceSpeed);

    const std::int64_t referenceDimension = modelCache->referenceEmbeddingDimension();
    const auto voiceCache = prepareVoiceEmbeddingCache(voice, entries, referenceDimension);

    const std::size_t n = entries.size();
    const int poolCount = static_cast<int>(std::max<std::size_t>(1, n));
    multiArrayPool().preallocate({1, noisePhases}, platform::MLMultiArrayDataType::float32, poolCount, true);
    std::map<std::int64_t, int> groups;
    for (const auto& entry : entries) ++groups[entry.templateInfo.targetTokens];
    for (const auto& [tokens, size] : groups)
        multiArrayPool().preallocate({1, tokens}, platform::MLMultiArrayDataType::int32, std::max(1, 2 * size), false);
    multiArrayPool().preallocate({1, referenceDimension}, platform::MLMultiArrayDataType::float32, poolCount, false);

    std::vector<std::vector<float>> chunkAudio(n);
    log.info("Starting audio inference across " + std::to_string(n) + " chunk(s)");

    // Every entry's vector is looked up before any job starts, so a missing one
    // fails the call without running a model.
    std::vector<const VoiceEmbeddingData*> vectors(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto count = static_cast<std::int64_t>(entries[i].inputIds.size());
        const auto found = voiceCache.find(count);
        if (found == voiceCache.end())
            throw TTSError::processingFailed("Missing voice embedding for chunk " + std::to_string(i + 1) + " with " +
                                             std::to_string(count) + " tokens");
        vectors[i] = &found->second;
    }

    std::vector<ChunkSynthesisResult> results(n);
    runBounded(n, chunkWorkerCount(), [&](std::size_t i) {
        const auto& entry = entries[i];
        log.info("Processing chunk " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " +
                 std::to_string(entry.chunk.words.size()) + " words");
        log.info("Chunk " + std::to_string(i + 1) + " text: '" + entry.templateInfo.text + "'");
        log.info("Chunk " + std::to_string(i + 1) + " using Kokoro " + variantLabel(entry.templateInfo.variant) +
                 " model");
        auto [samples, seconds] = synthesizeChunk(entry.chunk, entry.inputIds, entry.templateInfo.variant,
                                                  entry.templateInfo.targetTokens, vectors[i]->vector);
        results[i] = {i, std::move(samples), seconds};
    });

    std::vector<float> joined;
    std::size_t totalSamples = 0;
    for (const auto& result : results) totalSamples += result.samples.size();
    joined.reserve(totalSamples);  // one allocation instead of one per chunk
    double totalPrediction = 0;
    std::int64_t totalFrames = 0;
    for (auto& result : results) {
        const std::size_t length = result.samples.size();
        log.info("Chunk " + std::to_string(result.index + 1) +
                 " model prediction latency: " + format3(result.predictionTime) + "s");
        log.info("Chunk " + std::to_string(result.index + 1) +
                 " duration: " + format3(static_cast<double>(length) / outputSampleRate) + "s (" +
                 std::to_string(length / 600) + " frames)");
        if (result.index == 0)
            joined.insert(joined.end(), result.samples.begin(), result.samples.end());
        else
            appendWithCrossfade(joined, result.samples);
        totalPrediction += result.predictionTime;
        totalFrames += static_cast<std::int64_t>(length / 600);
        chunkAudio[result.index] = std::move(result.samples);
    }
    if (joined.empty()) throw TTSError::processingFailed("Synthesis produced no samples");

    normalizeToPeak(joined, chunkAudio);
    if (deEss) deEssAll(joined, chunkAudio);

    std::vector<ChunkInfo> infos;
    infos.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& t = entries[i].templateInfo;
        infos.push_back({t.index, t.text, t.wordCount, t.words, t.atoms, t.pauseAfterMs, t.tokenCount,
                         std::move(chunkAudio[i]), t.variant});
    }
    log.notice("Total model prediction time: " + format3(totalPrediction) + "s for " + std::to_string(n) +
               " chunk(s), " + std::to_string(totalFrames) + " total " + (totalFrames == 1 ? "frame" : "frames"));

    Diagnostics diagnostics;
    std::set<Variant> used;
    for (const auto& entry : entries) used.insert(entry.templateInfo.variant);
    for (Variant variant : used) {
        try {
            const auto folder =
                TtsModels::getCacheDirectory() / "Models" / "kokoro" / ModelNames::TTS::fileName(variant);
            diagnostics.variantFootprints[variant] = directorySize(folder);
        } catch (...) {
            // A footprint is only a diagnostic; leave the variant out.
        }
    }
    diagnostics.lexiconEntryCount = metrics.entryCount;
    diagnostics.lexiconEstimatedBytes = 2 * metrics.utf16CodeUnitCount;
    return finishResult(std::move(joined), std::move(infos), std::move(diagnostics), voiceSpeed);
}

std::vector<std::uint8_t> synthesize(const std::string& text, const std::string& voice, float voiceSpeed,
                                     std::optional<Variant> variantPreference,
                                     const std::vector<TtsPhoneticOverride>& phoneticOverrides, bool deEss) {
    const auto start = std::chrono::steady_clock::now();
    auto result = synthesizeDetailed(text, voice, voiceSpeed, variantPreference, phoneticOverrides, deEss);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Total synthesis time: " + format3(elapsed) + "s for " + std::to_string(characterCount(text)) +
                  " characters");
    return std::move(result.audio);
}

}  // namespace sonavex::KokoroSynthesizer
