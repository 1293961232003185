// What a screen reader learns of a running application: its accessible
// objects as the accessibility bus reports them, read afresh at each call.
#pragma once

#include <sys/types.h>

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
// on the bus.
std::vector<AccessibleNode> accessibleTreeOf(pid_t pid);

// Presses the first showing object of the application named `name` that
// has an action, as a screen reader would, looking only inside the object
// named `within` when one is given; false when there is none.
bool pressAccessible(pid_t pid, const std::string& name, const std::string& within = {});

// The names of the showing objects, in document order.
std::vector<std::string> showingNames(const std::vector<AccessibleNode>& tree);

// The roles of the showing objects a user clicks (buttons, check boxes,
// tabs, menu items) that have no name for a screen reader to say, as
// "[role] " each; empty when every one has a name.
std::string unnamedClickable(const std::vector<AccessibleNode>& tree);

}  // namespace testsupport
