#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroSynthesis.h"

namespace sonavex {
namespace {

namespace Kokoro = KokoroSynthesizer;

std::vector<float> filled(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

TEST(KokoroJoining, CrossfadeLengthsAndRamp) {
    struct Case {
        std::size_t joined, next, overlap;
    };
    for (const Case c : {Case{5000, 1000, 192}, Case{50, 1000, 50}, Case{5000, 1, 1}, Case{0, 300, 0}}) {
        std::vector<float> joined = filled(c.joined, 1.0f);
        const std::vector<float> next = filled(c.next, -1.0f);
        Kokoro::appendWithCrossfade(joined, next);
        ASSERT_EQ(joined.size(), c.joined + c.next - c.overlap) << c.joined << "+" << c.next;
        if (c.overlap == 0) continue;
        const std::size_t start = c.joined - c.overlap;
        for (std::size_t k = 0; k < c.overlap; ++k) {
            const float fadeIn = c.overlap == 1 ? 1.0f : static_cast<float>(k) / static_cast<float>(c.overlap - 1);
            EXPECT_NEAR(joined[start + k], (1.0f - fadeIn) - fadeIn, 1e-5f) << k;
        }
        // The overlap starts as the old audio and ends as the new chunk.
        EXPECT_FLOAT_EQ(joined[start + c.overlap - 1], -1.0f);
        if (c.overlap > 1) {
            EXPECT_FLOAT_EQ(joined[start], 1.0f);
        }
    }
}

TEST(KokoroJoining, NormalisationDividesChunksByTheJoinedPeakAndLeavesSilenceAlone) {
    std::vector<float> joined{0.5f, -2.0f, 1.0f};
    std::vector<std::vector<float>> chunks{{0.5f, -2.0f}, {1.0f, 4.0f}};
    Kokoro::normalizeToPeak(joined, chunks);
    EXPECT_EQ(joined, (std::vector<float>{0.25f, -1.0f, 0.5f}));
    EXPECT_EQ(chunks[1], (std::vector<float>{0.5f, 2.0f}));

    std::vector<float> silent = filled(10, 0.0f);
    std::vector<std::vector<float>> none;
    Kokoro::normalizeToPeak(silent, none);
    EXPECT_EQ(silent, filled(10, 0.0f));
}

TEST(KokoroJoining, SpeedFactors) {
    EXPECT_EQ(Kokoro::effectiveSpeed(1.005f), 1.0f);
    EXPECT_EQ(Kokoro::effectiveSpeed(0.995f), 1.0f);
    EXPECT_FLOAT_EQ(Kokoro::effectiveSpeed(0.05f), 0.1f);
    EXPECT_FLOAT_EQ(Kokoro::effectiveSpeed(-3.0f), 0.1f);
    EXPECT_FLOAT_EQ(Kokoro::effectiveSpeed(std::nanf("")), 0.1f);
    EXPECT_FLOAT_EQ(Kokoro::effectiveSpeed(1.5f), 1.5f);
}

TEST(KokoroJoining, SpeedPathConcatenatesChunksWithoutCrossfades) {
    std::vector<Kokoro::ChunkInfo> chunks(2);
    chunks[0].samples = filled(1000, 0.5f);
    chunks[1].samples = filled(800, -0.5f);
    std::vector<float> joined = chunks[0].samples;
    Kokoro::appendWithCrossfade(joined, chunks[1].samples);
    Kokoro::Diagnostics diagnostics;
    diagnostics.lexiconEntryCount = 7;

    const auto same = Kokoro::finishResult(joined, chunks, diagnostics, 1.005f);
    EXPECT_EQ(same.diagnostics->audioSampleBytes, 4 * (1800 - 192));
    EXPECT_EQ(same.audio.size(), 44U + 2 * (1800 - 192));

    const auto faster = Kokoro::finishResult(joined, chunks, diagnostics, 1.5f);
    EXPECT_EQ(faster.diagnostics->audioSampleBytes, 4 * 1800);
    EXPECT_EQ(faster.diagnostics->outputWavBytes, static_cast<std::int64_t>(faster.audio.size()));
    EXPECT_EQ(faster.audio.size(), 44U + 2 * 1800);
    EXPECT_EQ(faster.diagnostics->lexiconEntryCount, 7);
    EXPECT_EQ(faster.chunks[1].samples, chunks[1].samples);
}

TEST(KokoroJoining, DeEssingFiltersJoinedAndChunkAudioAlike) {
    std::vector<float> joined(2400);
    for (std::size_t i = 0; i < joined.size(); ++i) joined[i] = std::sin(static_cast<float>(i) * 2.3f);
    std::vector<std::vector<float>> chunks{joined};
    const auto before = joined;
    Kokoro::deEssAll(joined, chunks);
    EXPECT_NE(joined, before);
    EXPECT_EQ(chunks[0], joined);
}

// Each chunk speaks at most its variant's length (5 s or 15 s at 24 kHz),
// repeated by a slowed-down speed: what could outgrow one WAV file (about
// 24.9 h) is refused before any model runs.
TEST(KokoroJoining, TextsWhoseLongestAudioOutgrowsOneWavAreRefused) {
    const auto entries = [](std::size_t count, Kokoro::Variant variant) {
        std::vector<Kokoro::ChunkEntry> all(count);
        for (auto& entry : all) entry.templateInfo.variant = variant;
        return all;
    };
    using Variant = Kokoro::Variant;
    struct Case {
        std::size_t chunks;
        Variant variant;
        float speed;
        bool refused;
    };
    for (const Case& c :
         {Case{5965, Variant::fifteenSecond, 1.0f, false}, Case{5966, Variant::fifteenSecond, 1.0f, true},
          Case{17895, Variant::fiveSecond, 1.0f, false}, Case{17896, Variant::fiveSecond, 1.0f, true},
          Case{596, Variant::fifteenSecond, 0.1f, false}, Case{597, Variant::fifteenSecond, 0.1f, true},
          Case{597, Variant::fifteenSecond, std::nanf(""), true}, Case{5966, Variant::fifteenSecond, 3.0f, true}}) {
        const auto run = [&] { Kokoro::refuseAudioBeyondOneWav(entries(c.chunks, c.variant), c.speed); };
        if (!c.refused) {
            EXPECT_NO_THROW(run()) << c.chunks;
            continue;
        }
        try {
            run();
            ADD_FAILURE() << c.chunks << " not refused";
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            const std::string text = error.what();
            EXPECT_NE(text.find("Text too long: it could make up to "), std::string::npos) << text;
            EXPECT_NE(text.find(" hours of audio, more than one WAV file holds (24.9 hours at 24000 Hz)"),
                      std::string::npos)
                << text;
        }
    }
}

TEST(KokoroWorkers, BoundedPoolRunsEveryJobAndStopsAfterTheFirstFailure) {
    std::atomic<int> running{0}, peak{0}, done{0};
    Kokoro::runBounded(40, 3, [&](std::size_t) {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        ++done;
    });
    EXPECT_EQ(done.load(), 40);
    EXPECT_LE(peak.load(), 3);

    // Enough jobs that the other workers cannot run them all while the one
    // that failed waits for a busy machine to let it report the failure.
    constexpr std::size_t jobs = 1000;
    std::atomic<int> started{0}, finished{0};
    try {
        Kokoro::runBounded(jobs, 4, [&](std::size_t index) {
            ++started;
            if (index == 2) throw std::runtime_error("chunk 3 failed");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finished;
        });
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "chunk 3 failed");
    }
    // Every job that started has ended before the error came back.
    EXPECT_EQ(finished.load(), started.load() - 1);
    EXPECT_LT(started.load(), static_cast<int>(jobs));
    EXPECT_GE(Kokoro::chunkWorkerCount(), 1U);
}

}  // namespace
}  // namespace sonavex
