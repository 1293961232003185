// The meeting element's choice, texts and actions.
#include "RiloApp/main/HomeMeetingModel.h"

#include <cmath>
#include <cstdio>

#include "core/UnicodeText.h"

namespace rilo {

namespace {

constexpr std::size_t excerptLength = 200;
constexpr std::size_t participantsShown = 3;

template <typename... Args>
std::string formatted(const char* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

HomeMeetingContent detectedBanner(MeetingManagerProtocol& meetings) {
    HomeMeetingContent content;
    content.kind = HomeMeetingKind::detected;
    if (auto event = meetings.detectedEvent()) {
        content.title = event->title;
        if (!event->participants.empty()) content.participants = participantsLine(event->participants);
    } else if (auto app = meetings.detectedApp()) {
        content.title = *app;
    } else {
        content.title = "Meeting Detected";
    }
    return content;
}

HomeMeetingContent recordingBanner(MeetingManagerProtocol& meetings) {
    HomeMeetingContent content;
    content.kind = HomeMeetingKind::recording;
    content.status = meetings.statusText();
    content.systemLevel = levelLabel("Sys", meetings.systemAudioLevel());
    content.micLevel = levelLabel("Mic", meetings.micAudioLevel());
    return content;
}

HomeMeetingContent finishedBanner(const MeetingNote& note) {
    HomeMeetingContent content;
    content.kind = HomeMeetingKind::finished;
    content.title = note.title;
    content.statistics = noteStatistics(note);
    content.excerpt = transcriptExcerpt(note.transcript);
    return content;
}

HomeMeetingContent nextEventCard(const CalendarEvent& event, const platform::Clock& clock) {
    HomeMeetingContent content;
    content.kind = HomeMeetingKind::nextEvent;
    content.title = "Next: " + event.title;
    content.detail =
        formatted("in %lld min \u2022 %lld participants", static_cast<long long>(event.minutesUntilStart(clock)),
                  static_cast<long long>(event.participants.size()));
    return content;
}

}  // namespace

HomeMeetingContent homeMeetingContent(AppState::Phase phase, MeetingManagerProtocol& meetings,
                                      const platform::Clock& clock) {
    using Phase = AppState::Phase;
    switch (phase) {
        case Phase::meetingDetected: return detectedBanner(meetings);
        case Phase::meetingRecording: return recordingBanner(meetings);
        case Phase::meetingProcessing: {
            HomeMeetingContent content;
            content.kind = HomeMeetingKind::processing;
            return content;
        }
        case Phase::meetingComplete: {
            auto note = meetings.currentNote().get();
            return note ? finishedBanner(*note) : HomeMeetingContent{};
        }
        default:
            if (auto next = meetings.nextEvent()) return nextEventCard(*next, clock);
            return {};
    }
}

std::string participantsLine(const std::vector<std::string>& participants) {
    std::string line;
    for (std::size_t i = 0; i < participants.size() && i < participantsShown; ++i) {
        if (i > 0) line += ", ";
        line += participants[i];
    }
    return line;
}

std::string levelLabel(const char* side, float level) {
    return formatted("%s: %.0f%%", side, static_cast<double>(level) * 100.0);
}

std::int64_t spaceSeparatedWords(const std::string& transcript) {
    std::int64_t words = 0;
    bool inWord = false;
    for (char c : transcript) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

std::string noteStatistics(const MeetingNote& note) {
    const auto minutes = static_cast<long long>(std::trunc(note.durationSeconds / 60.0));
    return formatted("%lld min \u2022 %lld words transcribed", minutes,
                     static_cast<long long>(spaceSeparatedWords(note.transcript)));
}

std::string transcriptExcerpt(const std::string& transcript) {
    return std::string(unicode_text::firstCharacters(transcript, excerptLength)) + "...";
}

void HomeMeetingActions::startNotes() {
    appState_.startMeetingRecording();
}

void HomeMeetingActions::dismissDetected() {
    dismiss([](MeetingManagerProtocol& meetings) { meetings.dismissDetection(); });
}

void HomeMeetingActions::stop() {
    appState_.stopMeetingRecording();
}

void HomeMeetingActions::saveAndSync() {
    appState_.syncMeetingNote();
}

void HomeMeetingActions::dismissFinished() {
    dismiss([](MeetingManagerProtocol& meetings) { meetings.reset(); });
}

void HomeMeetingActions::dismiss(const std::function<void(MeetingManagerProtocol&)>& meetingStep) {
    meetingStep(appState_.meetingManager());
    appState_.phase = AppState::Phase::idle;
}

}  // namespace rilo
