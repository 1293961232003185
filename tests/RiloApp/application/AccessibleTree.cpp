// Reading the application's accessible objects through libatspi.
#include "AccessibleTree.h"

#include <gtest/gtest.h>

// The test framework comes before the waits, whose bounds learn of its failures.
#include "tests/support/WaitUntil.h"

// The accessibility library's macros would rename the test framework's names.
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one question to the application may go unanswered. An
// application that runs answers in milliseconds, even on a machine running
// three jobs per core; the library's own default (under a second) gave up on
// a busy one, and a bound of minutes let a stopped one hold a test for hours.
constexpr std::chrono::milliseconds questionLimit = 5s;
// How many times its limit a question that goes unanswered may hold a
// reading: the library waits out its bound more than once (measured: 20 s
// for a bound of 5 s, the application stopped).
constexpr int unansweredHoldsFor = 4;
// What describing the windows for a failure message may take in all.
constexpr std::chrono::milliseconds descriptionBudget = 5s;
// The pause between two readings of a tree that was not read whole.
constexpr std::chrono::milliseconds againAfter = 100ms;

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

std::string taken(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Whether `error` tells of a question given up on: the bus's own words for
// it list every cause but the one.
bool unanswered(const GError& error) {
    return std::string_view(error.message).starts_with("Did not receive a reply");
}

// Whether `error` tells that the application left the bus, for whatever
// reason, after it was asked and before it answered.
bool leftWithoutAnswer(const GError& error) {
    return std::string_view(error.message)
        .starts_with("Message recipient disconnected from message bus without replying");
}

// One reading of an application's objects, which ends at the first question
// that was given up on or refused: what it read by then is only part of the
// tree.
class Reading {
public:
    // `shared`: the deadline is that of a wait cut after an earlier failure,
    // which a question left unanswered must not hold the reading past.
    explicit Reading(Clock::time_point deadline, bool shared = false) : deadline_(deadline), shared_(shared) {
        static const int initialized = atspi_init();
        (void)initialized;
    }

    // Whether the reading goes on: every question so far was answered, and
    // there is time left before its deadline, which bounds the next questions.
    bool goesOn() {
        if (!whole() || ended_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left <= 0ms) {
            failure_ = "no time was left to ask";
            return false;
        }
        // The library's one bound for every call; its second is for an
        // application that joined the bus moments ago.
        const auto share = shared_ ? std::max(left / unansweredHoldsFor, 1ms) : left;
        bound_ = static_cast<int>(std::min(share, questionLimit).count());
        atspi_set_timeout(bound_, bound_);
        return true;
    }
    // Whether the question that may have set `error` was answered; takes the error.
    bool answered(GError*& error) {
        if (error == nullptr) return true;
        if (whole())
            failure_ = unanswered(*error) ? "a question went unanswered for " + std::to_string(bound_) + " ms"
                                          : std::string(error->message);
        g_error_free(error);
        error = nullptr;
        return false;
    }
    // The same, for the library's calls that tell of a failure only by giving nothing.
    bool answered(bool gaveSomething, const char* question) {
        if (!gaveSomething && whole()) failure_ = std::string("no answer for ") + question;
        return gaveSomething;
    }
    [[nodiscard]] bool whole() const { return failure_.empty(); }
    // Ends the reading where it is, whole: what it looked for was answered.
    void end() { ended_ = true; }
    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    Clock::time_point deadline_;
    bool shared_ = false;
    int bound_ = 0;  // the milliseconds the library gives the next question
    std::string failure_;
    bool ended_ = false;
};

// A reading of `read` repeated until one is whole or `bound` has passed (the
// last one, whole or not). However little of the bound is left, one question
// may take its whole limit: a reading that gets no time at all would only
// tell of a failure earlier in the test. Inside a wait cut after such a
// failure, the reading ends with the wait all the same, the time left being
// what the test has to give; but not before it had a question's whole limit,
// shared among the questions so that one left unanswered does not hold it
// past that. An application that answers is read whole in milliseconds, so
// a wait's last look is read whole as any other.
template <typename Read>
Reading readWhole(std::chrono::milliseconds bound, Read read) {
    const auto now = Clock::now();
    auto deadline = now + std::max(bound, questionLimit);
    bool shared = false;
    if (const auto waitEnds = detail::CutWaitInProgress::end()) {
        deadline = std::min(deadline, std::max(*waitEnds, now + questionLimit));
        shared = true;
    }
    for (;;) {
        Reading reading(deadline, shared);
        read(reading);
        if (reading.whole() || Clock::now() >= deadline) return reading;
        std::this_thread::sleep_for(againAfter);
    }
}

// Whether `object` is showing; nothing when the application did not say.
std::optional<bool> showingState(AtspiAccessible* object) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return std::nullopt;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    return showing;
}

// A widget tree that points back at an ancestor must not hang the test.
constexpr int deepest = 64;

void collect(AtspiAccessible* object, int depth, Reading& reading, std::vector<AccessibleNode>& into) {
    if (depth > deepest || !reading.goesOn()) return;
    GError* error = nullptr;
    AccessibleNode node;
    node.name = taken(atspi_accessible_get_name(object, &error));
    if (!reading.answered(error)) return;
    node.role = taken(atspi_accessible_get_role_name(object, &error));
    if (!reading.answered(error)) return;
    const auto showing = showingState(object);
    if (!reading.answered(showing.has_value(), "a state")) return;
    node.showing = *showing;
    into.push_back(std::move(node));
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (!reading.answered(error)) return;
    for (gint index = 0; index < count && reading.goesOn(); ++index) {
        Accessible child(atspi_accessible_get_child_at_index(object, index, &error));
        if (!reading.answered(error) || !reading.answered(child != nullptr, "a child")) return;
        collect(child.get(), depth + 1, reading, into);
    }
}

bool pressNamed(AtspiAccessible* object, const std::string& name, const std::string& within, int depth,
                Reading& reading) {
    if (depth > deepest || !reading.goesOn()) return false;
    GError* error = nullptr;
    const std::string own = taken(atspi_accessible_get_name(object, &error));
    if (!reading.answered(error)) return false;
    if (!within.empty() && own == within) return pressNamed(object, name, {}, depth, reading);
    if (within.empty() && own == name) {
        const auto showing = showingState(object);
        if (!reading.answered(showing.has_value(), "a state")) return false;
        const std::unique_ptr<AtspiAction, Unref> action(*showing ? atspi_accessible_get_action_iface(object)
                                                                  : nullptr);
        if (action) {
            const gint actions = atspi_action_get_n_actions(action.get(), &error);
            if (!reading.answered(error)) return false;
            if (actions > 0) {
                const bool pressed = atspi_action_do_action(action.get(), 0, &error);
                // Asked and not answered, or the application left the bus
                // with the press (a Quit): it may have landed, and a second
                // press could press twice. Refused with an error (the object
                // went away, say): not pressed, and the caller's wait asks again.
                // Either way the search ends here: another object of the
                // same name elsewhere is not the one meant.
                if (error) {
                    const bool reached = unanswered(*error) || leftWithoutAnswer(*error);
                    g_error_free(std::exchange(error, nullptr));
                    if (!reached) reading.end();
                    return reached;
                }
                if (pressed) return true;
            }
        }
    }
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (!reading.answered(error)) return false;
    for (gint index = 0; index < count && reading.goesOn(); ++index) {
        Accessible child(atspi_accessible_get_child_at_index(object, index, &error));
        if (!reading.answered(error) || !reading.answered(child != nullptr, "a child")) return false;
        if (pressNamed(child.get(), name, within, depth + 1, reading)) return true;
    }
    return false;
}

// Visits each accessible application of the process `pid`, its objects to be
// asked afresh.
template <typename Visit>
void forApplication(pid_t pid, Reading& reading, Visit visit) {
    if (!reading.goesOn()) return;
    Accessible desktop(atspi_get_desktop(0));
    if (!reading.answered(desktop != nullptr, "the desktop")) return;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (!reading.answered(error)) return;
    for (gint index = 0; index < count && reading.goesOn(); ++index) {
        Accessible application(atspi_accessible_get_child_at_index(desktop.get(), index, &error));
        if (!reading.answered(error)) return;
        if (!application) continue;
        // The bus itself answers this, never the application; an application
        // whose process it cannot tell has left the bus.
        const guint process = atspi_accessible_get_process_id(application.get(), &error);
        if (error) g_error_free(std::exchange(error, nullptr));
        if (process != static_cast<guint>(pid)) continue;
        // Names and states change while the test watches: ask the application, not the cache.
        atspi_accessible_clear_cache(application.get());
        visit(application.get());
    }
}

std::vector<AccessibleNode> readTree(pid_t pid, std::chrono::milliseconds bound, Reading& last) {
    std::vector<AccessibleNode> tree;
    last = readWhole(bound, [&](Reading& reading) {
        tree.clear();
        forApplication(pid, reading, [&](AtspiAccessible* application) { collect(application, 0, reading, tree); });
    });
    return tree;
}

}  // namespace

std::vector<AccessibleNode> accessibleTreeOf(pid_t pid, const std::source_location& where) {
    const auto began = Clock::now();
    Reading last(began);
    auto tree = readTree(pid, detail::boundFor(hangLimit), last);
    if (!last.whole())
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "the windows of process " << pid << " could not be read whole in "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count()
            << " s of asking: " << last.failure() << "; " << tree.size() << " accessible objects read";
    return tree;
}

bool pressAccessible(pid_t pid, const std::string& name, const std::string& within) {
    bool pressed = false;
    readWhole(detail::boundFor(hangLimit), [&](Reading& reading) {
        forApplication(pid, reading, [&](AtspiAccessible* application) {
            pressed = pressed || pressNamed(application, name, within, 0, reading);
        });
    });
    return pressed;
}

std::string describeShowing(pid_t pid) {
    Reading last(Clock::now());
    const auto tree = readTree(pid, descriptionBudget, last);
    std::string text;
    for (const auto& name : showingNames(tree)) text += name + " | ";
    if (!last.whole()) text += "(the windows could not be read whole: " + last.failure() + ")";
    return text;
}

std::string unnamedClickable(const std::vector<AccessibleNode>& tree) {
    static const std::vector<std::string> clickable = {"push button",  "toggle button", "check box",
                                                       "radio button", "page tab",      "menu item"};
    std::string unnamed;
    for (const auto& node : tree)
        if (node.showing && node.name.empty() &&
            std::find(clickable.begin(), clickable.end(), node.role) != clickable.end())
            unnamed += "[" + node.role + "] ";
    return unnamed;
}

std::vector<std::string> showingNames(const std::vector<AccessibleNode>& tree) {
    std::vector<std::string> names;
    for (const auto& node : tree)
        if (node.showing) names.push_back(node.name);
    return names;
}

}  // namespace testsupport
