// The offline diarizer's segmentation and embedding stages over one hour of
// 16 kHz audio in a disk-backed source, on the scripted fixture models (the
// real models' tensor shapes), pinned to two cores. Each stage runs beside a
// bare loop of its models' predictions on the same windows (the ratio is the
// stage's own cost: reads, statistics, masks, copies); the segmentation
// stage's window preparation (shift path) runs beside a loop that reads every
// window whole; and the two stages joined by the chunk stream report the
// growth of anonymous resident memory beside the size of the per-window
// results they keep and the size of the audio.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "Sonavex/diarization/offline/OfflineSegmentationProcessor.h"
#include "Sonavex/diarization/offline/SegmentationChunkStream.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "bench/support/CpuAffinity.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/SpeakerTurns.h"
#include "platform/foundation/Paths.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

constexpr int sampleRate = 16000;
constexpr int hourSeconds = 3600;
constexpr std::int64_t windowSamples = 160000;

platform::MLModel fixtureModel(const std::string& name) {
    return platform::MLModel::load(wrenly_test::fixtureModelFolder("speaker-diarization-offline") /
                                   (name + ".mlmodelc"));
}

using benchsupport::statusMiB;

// Speakers take turns every few seconds (the fixture hears a level of 0.1 as
// speaker A, 0.2 as B, 0.3 as C), with pauses and short overlaps (0.4).
void writeHour(const std::filesystem::path& path) {
    const float levels[] = {0.1f, 0.2f, 0.0f, 0.3f, 0.4f, 0.1f, 0.0f, 0.2f};
    benchsupport::writeSpeakerTurns(path, sampleRate, hourSeconds, levels, 3);
}

struct Hour {
    platform::TemporaryFile file{"sonavex-bench-offline-", ".wav"};
    std::optional<sonavex::DiskBackedAudioSampleSource> source;
    Hour() {
        file.close();
        writeHour(file.path());
        source.emplace(sonavex::AudioSourceFactory().makeDiskBackedSource(file.path(), sampleRate).source);
        // Touch every page of the mapping once, so that no benchmark pays
        // for first reads that the others do not.
        std::vector<float> block(1 << 20);
        for (std::int64_t offset = 0; offset < source->sampleCount(); offset += 1 << 20)
            source->copySamples(block, offset, 1 << 20);
    }
    ~Hour() {
        if (source) source->cleanup();
    }
};

Hour& hour() {
    static Hour shared;
    return shared;
}

const sonavex::SegmentationOutput& hourSegmentation() {
    static const sonavex::SegmentationOutput output =
        sonavex::OfflineSegmentationProcessor().process(*hour().source, fixtureModel("Segmentation"), {});
    return output;
}

// Heap bytes of one allocation of `bytes` with glibc's malloc: an 8-byte
// header, rounded up to 16, at least 32.
double heapBytes(std::size_t bytes) {
    return static_cast<double>(std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16));
}

// Bytes of the per-window results a run keeps: log-probabilities and
// weights, each frame row a vector of its own, and the offsets.
double resultsMiB(const sonavex::SegmentationOutput& output) {
    double bytes = 0;
    for (std::size_t w = 0; w < output.logProbs.size(); ++w) {
        for (const auto& row : output.logProbs[w]) bytes += heapBytes(row.capacity() * 4) + sizeof row;
        for (const auto& row : output.speakerWeights[w]) bytes += heapBytes(row.capacity() * 4) + sizeof row;
    }
    bytes += static_cast<double>(output.chunkOffsets.size() * 8);
    return bytes / (1024.0 * 1024.0);
}

double embeddingsMiB(const std::vector<sonavex::TimedEmbedding>& embeddings) {
    double bytes = 0;
    for (const auto& e : embeddings)
        bytes += static_cast<double>(sizeof e) + heapBytes(e.frameWeights.capacity() * 4) +
                 heapBytes(e.embedding256.capacity() * 4) + heapBytes(e.rho128.capacity() * 8);
    return bytes / (1024.0 * 1024.0);
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_SegmentationStageOneHour(benchmark::State& state) {
    const platform::MLModel model = fixtureModel("Segmentation");
    const auto& source = *hour().source;
    // The preparation total of the stage's own timing line.
    double prepareMs = 0;
    sonavex::AppLogger::setObserver([&](std::string_view, sonavex::AppLogger::Level, std::string_view message) {
        static const std::regex total("prepareTotal=([0-9.]+)ms");
        std::cmatch match;
        const std::string text(message);
        if (std::regex_search(text.c_str(), match, total)) prepareMs = std::stod(match[1].str());
    });
    for (auto _ : state) {
        const double before = statusMiB("RssAnon");
        const auto began = std::chrono::steady_clock::now();
        sonavex::OfflineDiarizerConfig config;
        config.segmentation.stepRatio = static_cast<double>(state.range(0)) / 10.0;
        const sonavex::SegmentationOutput output =
            sonavex::OfflineSegmentationProcessor().process(source, model, config);
        const double elapsed = seconds(std::chrono::steady_clock::now() - began);
        state.counters["audio_s_per_s"] = hourSeconds / elapsed;
        state.counters["windows"] = static_cast<double>(output.numChunks);
        state.counters["prepare_ms"] = prepareMs;
        state.counters["prepare_ms_per_window"] = prepareMs / static_cast<double>(output.numChunks);
        state.counters["anon_rss_growth_MiB"] = statusMiB("RssAnon") - before;
        state.counters["results_MiB"] = resultsMiB(output);
    }
    sonavex::AppLogger::setObserver(nullptr);
    state.counters["audio_MiB"] = static_cast<double>(source.sampleCount()) * 4 / (1024.0 * 1024.0);
}
// Step ratio 0.2 (the default: windows overlap and take the shift path) and
// 1.0 (every window read whole), as tenths.
BENCHMARK(BM_SegmentationStageOneHour)->Arg(2)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same number of windows as batch predictions of 32 on one prepared input.
void BM_SegmentationBarePredictionsOneHour(benchmark::State& state) {
    const platform::MLModel model = fixtureModel("Segmentation");
    const std::int64_t windows = (hour().source->sampleCount() + 31999) / 32000;
    platform::MLMultiArray full({32, 1, windowSamples}, platform::MLMultiArrayDataType::float32);
    platform::MLMultiArray rest({windows % 32, 1, windowSamples}, platform::MLMultiArrayDataType::float32);
    hour().source->copySamples({full.data<float>(), static_cast<std::size_t>(32 * windowSamples)}, 0,
                               32 * windowSamples);
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        for (std::int64_t done = 0; done + 32 <= windows; done += 32)
            benchmark::DoNotOptimize(model.prediction(platform::MLDictionaryFeatureProvider{{"audio", full}}));
        if (windows % 32 != 0)
            benchmark::DoNotOptimize(model.prediction(platform::MLDictionaryFeatureProvider{{"audio", rest}}));
        state.counters["audio_s_per_s"] = hourSeconds / seconds(std::chrono::steady_clock::now() - began);
    }
}
BENCHMARK(BM_SegmentationBarePredictionsOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Every window read whole from the source into its batch row: the work the
// shift path replaces.
void BM_FullWindowReadsOneHour(benchmark::State& state) {
    const auto& source = *hour().source;
    platform::MLMultiArray batch({32, 1, windowSamples}, platform::MLMultiArrayDataType::float32);
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        std::int64_t row = 0;
        for (std::int64_t start = 0; start < source.sampleCount(); start += 32000) {
            const std::int64_t count = std::min(windowSamples, source.sampleCount() - start);
            float* window = batch.data<float>() + (row++ % 32) * windowSamples;
            source.copySamples({window, static_cast<std::size_t>(windowSamples)}, start, count);
            std::fill(window + count, window + windowSamples, 0.0f);
        }
        state.counters["prepare_ms"] = seconds(std::chrono::steady_clock::now() - began) * 1000;
    }
}
BENCHMARK(BM_FullWindowReadsOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_EmbeddingStageOneHour(benchmark::State& state) {
    const sonavex::SegmentationOutput& segmentation = hourSegmentation();
    const sonavex::OfflineEmbeddingExtractor extractor(fixtureModel("FBank"), fixtureModel("Embedding"),
                                                       sonavex::PLDATransform(fixtureModel("PldaRho"), {}), {});
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const auto embeddings = extractor.extractEmbeddings(*hour().source, segmentation);
        state.counters["audio_s_per_s"] = hourSeconds / seconds(std::chrono::steady_clock::now() - began);
        state.counters["embeddings"] = static_cast<double>(embeddings.size());
        state.counters["embeddings_MiB"] = embeddingsMiB(embeddings);
    }
}
BENCHMARK(BM_EmbeddingStageOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The stage's predictions alone on prepared inputs: an FBank batch of 32 per
// 32 windows, one embedding prediction per mask the stage produced, and a
// PLDA batch of 32 per 32 masks.
void BM_EmbeddingBarePredictionsOneHour(benchmark::State& state) {
    const sonavex::SegmentationOutput& segmentation = hourSegmentation();
    const sonavex::OfflineEmbeddingExtractor extractor(fixtureModel("FBank"), fixtureModel("Embedding"),
                                                       sonavex::PLDATransform(fixtureModel("PldaRho"), {}), {});
    const std::int64_t masks =
        static_cast<std::int64_t>(extractor.extractEmbeddings(*hour().source, segmentation).size());
    const platform::MLModel fbank = fixtureModel("FBank");
    const platform::MLModel embedding = fixtureModel("Embedding");
    const platform::MLModel plda = fixtureModel("PldaRho");
    platform::MLMultiArray audio({1, 1, windowSamples}, platform::MLMultiArrayDataType::float32);
    hour().source->copySamples({audio.data<float>(), static_cast<std::size_t>(windowSamples)}, 0, windowSamples);
    const std::vector<platform::MLDictionaryFeatureProvider> fbankBatch(
        32, platform::MLDictionaryFeatureProvider{{"audio", audio}});
    const platform::MLMultiArray features = *fbank.prediction(fbankBatch.front()).multiArrayValue("fbank_features");
    platform::MLMultiArray weights({1, 589}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 589; ++i) weights.setValue(i, 1.0);
    platform::MLMultiArray embeddings({32, 256}, platform::MLMultiArrayDataType::float32);
    const platform::MLDictionaryFeatureProvider embeddingInput{{"fbank_features", features}, {"weights", weights}};
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        for (std::int64_t done = 0; done < segmentation.numChunks; done += 32)
            benchmark::DoNotOptimize(fbank.predictions(fbankBatch));
        for (std::int64_t m = 0; m < masks; ++m) benchmark::DoNotOptimize(embedding.prediction(embeddingInput));
        for (std::int64_t done = 0; done < masks; done += 32)
            benchmark::DoNotOptimize(
                plda.prediction(platform::MLDictionaryFeatureProvider{{"embeddings", embeddings}}));
        state.counters["audio_s_per_s"] = hourSeconds / seconds(std::chrono::steady_clock::now() - began);
        state.counters["embeddings"] = static_cast<double>(masks);
    }
}
BENCHMARK(BM_EmbeddingBarePredictionsOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Both stages side by side, joined by the chunk stream, as one run does.
void BM_BothStagesOneHour(benchmark::State& state) {
    const platform::MLModel segmentationModel = fixtureModel("Segmentation");
    const sonavex::OfflineEmbeddingExtractor extractor(fixtureModel("FBank"), fixtureModel("Embedding"),
                                                       sonavex::PLDATransform(fixtureModel("PldaRho"), {}), {});
    const auto& source = *hour().source;
    for (auto _ : state) {
        const double before = statusMiB("RssAnon");
        const auto began = std::chrono::steady_clock::now();
        sonavex::SegmentationChunkStream stream;
        sonavex::SegmentationOutput output;
        std::thread producer([&] {
            try {
                output = sonavex::OfflineSegmentationProcessor().process(
                    source, segmentationModel, {}, [&](sonavex::SegmentationChunk chunk) {
                        return stream.yield(std::move(chunk)) == sonavex::SegmentationChunkStream::YieldResult::enqueued
                                   ? sonavex::SegmentationChunkContinuation::proceed
                                   : sonavex::SegmentationChunkContinuation::stop;
                    });
                stream.finish();
            } catch (...) {
                stream.finish(std::current_exception());
            }
        });
        const auto embeddings = extractor.extractEmbeddings(source, stream);
        producer.join();
        state.counters["audio_s_per_s"] = hourSeconds / seconds(std::chrono::steady_clock::now() - began);
        state.counters["anon_rss_growth_MiB"] = statusMiB("RssAnon") - before;
        state.counters["results_MiB"] = resultsMiB(output) + embeddingsMiB(embeddings);
        state.counters["audio_MiB"] = static_cast<double>(source.sampleCount()) * 4 / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_BothStagesOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Two cores, as the stages get on a busy machine.
    benchsupport::pinToInheritedCpus(2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
