// Every second of a recorded meeting the duration changes and each assistant
// card shows the meeting's present state again. This measures one such
// evaluation for ten cards against a 5,000-segment timeline, beside a bare
// backwards scan of the same timeline for the other party's last segment:
// once through the tab's widgets (offscreen, without painting), once through
// the Qt-free part alone. Argument 0: the other party spoke a moment ago;
// argument 1: they spoke only at the start, so every scan walks the whole
// timeline.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "RiloApp/liveassist/AskWrenlyTab.h"
#include "RiloApp/liveassist/MeetingMoment.h"
#include "RiloApp/liveassist/SuggestionCardModel.h"
#include "bench/support/QtBenchmarkMain.h"
#include "platform/desktop/QtClipboard.h"
#include "tests/RiloApp/liveassist/LiveAssistFakes.h"

using namespace rilo;
using namespace testsupport;

namespace {

constexpr int segments = 5000;
constexpr int cards = 10;

// A long meeting: the two sides take turns, or, for the far case, the other
// party speaks once at the start and the user for the rest.
std::vector<TranscriptSegment> timeline(bool otherPartyOnlyAtStart) {
    std::vector<TranscriptSegment> result;
    result.reserve(segments);
    for (int i = 0; i < segments; ++i) {
        const bool them = otherPartyOnlyAtStart ? i == 0 : i % 2 == 0;
        result.push_back({them ? "Them" : "You",
                          "a sentence or two of what was said in this part of the meeting, number " + std::to_string(i),
                          i * 1.4});
    }
    return result;
}

void fillService(FakeLiveAssistService& service) {
    const char* types[] = {"answer", "objection", "competitor", "suggestion"};
    for (int i = 0; i < cards; ++i)
        service.insert(makeItem(types[i % 4],
                                "Point them to the audit log and the yearly plan, number " + std::to_string(i),
                                i % 2 ? "kb" : "web"));
}

void BM_AskWrenlyTabTick(benchmark::State& state) {
    FakeLiveAssistService service;
    FakeMeeting meeting;
    meeting.timeline = timeline(state.range(0) == 1);
    fillService(service);
    platform::QtClipboard clipboard;
    AskWrenlyTab tab(service, meeting, clipboard);
    tab.resize(380, 460);
    double seconds = 7000;
    for (auto _ : state) {
        seconds += 1;
        meeting.tick(seconds);  // the tab re-reads the timeline and updates its cards
    }
    state.SetLabel(std::to_string(tab.cards().size()) + " cards");
}
BENCHMARK(BM_AskWrenlyTabTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CardsTickWithoutWidgets(benchmark::State& state) {
    const auto segmentsOfMeeting = timeline(state.range(0) == 1);
    FakeLiveAssistService service;
    fillService(service);
    const auto items = service.items_.get();
    double seconds = 7000;
    for (auto _ : state) {
        seconds += 1;
        const MeetingMoment moment = meetingMoment(segmentsOfMeeting, seconds);
        benchmark::DoNotOptimize(moment);
        for (const auto& item : items) {
            benchmark::DoNotOptimize(cardAccent(item.type));
            benchmark::DoNotOptimize(searchRowText(item));
            benchmark::DoNotOptimize(isLongerThan(item.content, askCardFoldLength));
        }
    }
}
BENCHMARK(BM_CardsTickWithoutWidgets)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BareBackwardsScan(benchmark::State& state) {
    const auto segmentsOfMeeting = timeline(state.range(0) == 1);
    for (auto _ : state) {
        const TranscriptSegment* found = nullptr;
        for (auto it = segmentsOfMeeting.rbegin(); it != segmentsOfMeeting.rend(); ++it)
            if (it->speaker == "Them") {
                found = &*it;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BareBackwardsScan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runQtBenchmarks(argc, argv);
}
