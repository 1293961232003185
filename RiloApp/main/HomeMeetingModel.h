// The home page's meeting element, apart from its widgets: which element the
// application phase asks for, every text it shows, and the actions of its
// buttons. It keeps nothing of its own; each call reads the application state
// and the meeting manager as they are now.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/state/AppState.h"
#include "platform/foundation/Clock.h"

namespace rilo {

enum class HomeMeetingKind { none, detected, recording, processing, finished, nextEvent };

// What one element shows; only the fields of its kind are filled.
struct HomeMeetingContent {
    HomeMeetingKind kind = HomeMeetingKind::none;
    std::string title;                        // detected, finished (the note's), next event ("Next: " + title)
    std::optional<std::string> participants;  // detected, when the event names someone
    std::string status;                       // recording
    std::string systemLevel, micLevel;        // recording
    std::string statistics;                   // finished
    std::string excerpt;                      // finished
    std::string detail;                       // next event
    bool operator==(const HomeMeetingContent&) const = default;
};

// The element for `phase`: the four meeting phases have their own (a finished
// meeting only while its note exists); every other phase shows the next event
// of the calendar, or nothing.
[[nodiscard]] HomeMeetingContent homeMeetingContent(AppState::Phase phase, MeetingManagerProtocol& meetings,
                                                    const platform::Clock& clock);

// The first three names, joined by ", ".
[[nodiscard]] std::string participantsLine(const std::vector<std::string>& participants);
// "Sys: " or "Mic: " and the level as a whole percentage, rounded.
[[nodiscard]] std::string levelLabel(const char* side, float level);
// Pieces of `transcript` between U+0020 blanks, empty pieces not counted.
[[nodiscard]] std::int64_t spaceSeparatedWords(const std::string& transcript);
// "%lld min • %lld words transcribed", the minutes truncated.
[[nodiscard]] std::string noteStatistics(const MeetingNote& note);
// The first 200 user-perceived characters of the transcript, then "..." always.
[[nodiscard]] std::string transcriptExcerpt(const std::string& transcript);

// The buttons of the element. Each returns at once; the two dismisses run
// their meeting-manager step and then return the application to idle.
class HomeMeetingActions {
public:
    explicit HomeMeetingActions(AppState& appState) : appState_(appState) {}

    void startNotes();
    void dismissDetected();
    void stop();
    void saveAndSync();
    void dismissFinished();

private:
    void dismiss(const std::function<void(MeetingManagerProtocol&)>& meetingStep);

    AppState& appState_;
};

}  // namespace rilo
