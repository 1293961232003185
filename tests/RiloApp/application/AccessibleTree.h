// What a screen reader learns of a running application: its accessible
// objects as the accessibility bus reports them, read afresh at each call.
//
// Each question to the application is given up on after a few seconds: one
// look at the windows asks hundreds, and a program that stopped answering
// would otherwise hold the test for hours. A look that met a question given
// up on (or refused) is asked again whole, never taken as the whole: an
// object missing from part of the tree is not missing from the application.
#pragma once

#include <sys/types.h>

#include <source_location>
#include <string>
#include <vector>

namespace testsupport {

struct AccessibleNode {
    std::string role;  // the bus's role name: "label", "push button", "filler", ...
    std::string name;
    bool showing = false;
};

// The accessible objects of the application whose process is `pid`, in
// document order (each object before its children); empty while it has none
// on the bus. Read again until the application has answered a whole reading,
// for up to hangBound(); a tree not read whole by then fails the running test
// (a check that something is absent would pass on it) and comes back as far
// as it was read. The failure names `where`, the line that asked.
std::vector<AccessibleNode> accessibleTreeOf(pid_t pid,
                                             const std::source_location& where = std::source_location::current());

// Presses the first showing object of the application named `name` that
// has an action, as a screen reader would, looking only inside the object
// named `within` when one is given; false when a whole reading found none,
// when the application refused the press, or when no reading was whole
// within hangBound(). A press the application did not answer in time, or
// left the bus without answering (a Quit, or a crash), counts as made: it
// may have landed, and a second one could press twice.
bool pressAccessible(pid_t pid, const std::string& name, const std::string& within = {});

// The names of the showing objects, in document order.
std::vector<std::string> showingNames(const std::vector<AccessibleNode>& tree);

// The roles of the showing objects a user clicks (buttons, check boxes,
// tabs, menu items) that have no name for a screen reader to say, as
// "[role] " each; empty when every one has a name.
std::string unnamedClickable(const std::vector<AccessibleNode>& tree);

// What the application whose process is `pid` shows, for a failure message:
// the names of its showing objects, each followed by " | ". It has a few
// seconds of its own in all, and says so when the windows could not be read
// whole in them; it never fails the test itself.
std::string describeShowing(pid_t pid);

}  // namespace testsupport
