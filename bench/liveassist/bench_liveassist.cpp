// Live assist on virtual time. The first benchmark plays a 10-minute meeting
// (about 2.5 words a second, one word per segment update, speakers taking
// turns every dozen words) and reports the requests it sends and their body
// bytes; the web service is a fake that answers at once. The second measures
// what one transcript update costs the main thread on a two-hour transcript
// (delivery, the kept copy and the word count, no trigger), beside a bare
// count of blanks over the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "RiloApp/overlay/LiveAssistService.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/RiloApp/state/Fakes.h"

using namespace rilo;

namespace {

// The log lines go to a scratch home, not the user's debug log.
void useScratchHome() {
    static const std::filesystem::path home = [] {
        auto folder = platform::temporaryDirectory() / ("wrenly-bench-" + platform::Uuid().uuidString());
        std::filesystem::create_directories(folder);
        ::setenv("HOME", folder.c_str(), 1);
        return folder;
    }();
}

struct CountingWebService final : WebServicePort {
    std::size_t requests = 0;
    std::size_t bytes = 0;
    bool isLoggedIn() override { return true; }
    void sendDeviceHeartbeat(std::stop_token) override {}
    std::string polish(const std::string&, const std::string&, const std::vector<std::string>&,
                       std::stop_token) override {
        return {};
    }
    std::string askTransform(const std::string&, const std::string&, const std::string&, std::stop_token) override {
        return {};
    }
    std::string analyzeImage(const std::string&, const std::optional<std::string>&, std::stop_token) override {
        return {};
    }
    LiveAssistResult liveAssist(const std::string& transcript, const std::optional<std::string>& meetingTitle,
                                const std::vector<std::string>& participants, bool allowWebSearch,
                                std::stop_token) override {
        nlohmann::json body{{"transcript", transcript}, {"allowWebSearch", allowWebSearch}};
        if (meetingTitle) body["meetingTitle"] = *meetingTitle;
        if (!participants.empty()) body["participants"] = participants;
        ++requests;
        bytes += body.dump().size();
        LiveAssistResult result;
        result.type = "answer";
        result.content = "Mention the pilot";
        result.confidence = 0.8;
        return result;
    }
    NoteCreation createNote(const std::string&, const std::optional<std::string>&, const std::vector<std::string>&,
                            std::optional<double>, const std::optional<std::string>&,
                            const std::optional<std::vector<nlohmann::json>>&, std::stop_token) override {
        return {};
    }
    void generateScorecard(const std::string&, std::stop_token) override {}
    void requestNoteSummary(const std::string&, std::stop_token) override {}
};

struct Rig {
    platform::ManualScheduler scheduler;
    CountingWebService web;
    testsupport::FakeMeetingManager meetings;
    testsupport::ManualTaskRunner* runner;
    std::unique_ptr<LiveAssistService> service;

    Rig() {
        useScratchHome();
        auto owned = std::make_unique<testsupport::ManualTaskRunner>();
        runner = owned.get();
        meetings.app = "Zoom";
        service = std::make_unique<LiveAssistService>(meetings, web, scheduler, std::move(owned));
        settle();
        meetings.phase_ = MeetingPhase::recording;
        settle();
    }
    void settle() {
        do scheduler.runPending();
        while (runner->runAll());
    }
};

// Appends the transcript's word number `index`; a new "You:"/"Them:" line
// starts every 12 words.
void appendWord(std::string& text, std::size_t index) {
    if (index % 12 == 0) text += (index == 0 ? "" : "\n") + std::string((index / 12) % 2 ? "Them:" : "You:");
    text += " word" + std::to_string(index % 97);
}

void BM_TenMinuteMeeting(benchmark::State& state) {
    constexpr double wordsPerSecond = 2.5;
    constexpr int seconds = 600;
    std::size_t requests = 0, bytes = 0;
    for (auto _ : state) {
        Rig rig;
        std::string transcript;
        std::size_t words = 0;
        const double step = 1 / wordsPerSecond;
        for (int tick = 0; tick < static_cast<int>(seconds * wordsPerSecond); ++tick) {
            appendWord(transcript, words++);
            rig.meetings.transcript_ = transcript;
            rig.settle();
            rig.scheduler.advance(platform::Seconds(step));
            rig.settle();
        }
        requests = rig.web.requests;
        bytes = rig.web.bytes;
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["bodyBytes"] = static_cast<double>(bytes);
    state.counters["requestsPerMinute"] = static_cast<double>(requests) / (seconds / 60.0);
}
BENCHMARK(BM_TenMinuteMeeting)->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string& twoHourTranscript() {
    static const std::string text = [] {
        std::string built;
        for (std::size_t i = 0; i < 2 * 3600 * 5 / 2; ++i) appendWord(built, i);
        return built;
    }();
    return text;
}

void BM_TranscriptUpdateTwoHours(benchmark::State& state) {
    Rig rig;
    const std::string& text = twoHourTranscript();
    // The first update sends; later ones with no new words only count.
    rig.meetings.transcript_ = text;
    rig.settle();
    rig.scheduler.advance(platform::Seconds(1));
    rig.settle();
    for (auto _ : state) {
        rig.meetings.transcript_ = text;
        rig.scheduler.runPending();
    }
    state.counters["transcriptBytes"] = static_cast<double>(text.size());
    state.counters["requests"] = static_cast<double>(rig.web.requests);
}
BENCHMARK(BM_TranscriptUpdateTwoHours)->Unit(benchmark::kMicrosecond);

void BM_BareBlankCountTwoHours(benchmark::State& state) {
    const std::string& text = twoHourTranscript();
    for (auto _ : state) benchmark::DoNotOptimize(std::count(text.begin(), text.end(), ' '));
    state.counters["transcriptBytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BareBlankCountTwoHours)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
