// Reading the application's accessible objects through libatspi.
#include "AccessibleTree.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <memory>

#include "tests/support/WaitUntil.h"

namespace testsupport {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

std::string taken(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// A widget tree that points back at an ancestor must not hang the test.
constexpr int deepest = 64;

void collect(AtspiAccessible* object, int depth, std::vector<AccessibleNode>& into) {
    if (depth > deepest) return;
    AccessibleNode node;
    node.name = taken(atspi_accessible_get_name(object, nullptr));
    node.role = taken(atspi_accessible_get_role_name(object, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        g_object_unref(states);
    }
    into.push_back(std::move(node));
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint index = 0; index < count; ++index) {
        Accessible child(atspi_accessible_get_child_at_index(object, index, nullptr));
        if (child) collect(child.get(), depth + 1, into);
    }
}

bool isShowing(AtspiAccessible* object) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    return showing;
}

bool pressNamed(AtspiAccessible* object, const std::string& name, const std::string& within, int depth) {
    if (depth > deepest) return false;
    const std::string own = taken(atspi_accessible_get_name(object, nullptr));
    if (!within.empty() && own == within) return pressNamed(object, name, {}, depth);
    if (within.empty() && own == name && isShowing(object)) {
        if (AtspiAction* action = atspi_accessible_get_action_iface(object)) {
            const bool pressed =
                atspi_action_get_n_actions(action, nullptr) > 0 && atspi_action_do_action(action, 0, nullptr);
            g_object_unref(action);
            if (pressed) return true;
        }
    }
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint index = 0; index < count; ++index) {
        Accessible child(atspi_accessible_get_child_at_index(object, index, nullptr));
        if (child && pressNamed(child.get(), name, within, depth + 1)) return true;
    }
    return false;
}

template <typename Visit>
void forApplication(pid_t pid, Visit visit) {
    static const int initialized = [] {
        const int status = atspi_init();
        // A busy application answers late; a question given up on would read
        // as an object missing or unnamed, or a press as refused.
        const int bound = static_cast<int>(testsupport::hangLimit.count());
        atspi_set_timeout(bound, bound);
        return status;
    }();
    (void)initialized;
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return;
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint index = 0; index < count; ++index) {
        Accessible application(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid))
            continue;
        // Names and states change while the test watches: ask the application, not the cache.
        atspi_accessible_clear_cache(application.get());
        visit(application.get());
    }
}

}  // namespace

bool pressAccessible(pid_t pid, const std::string& name, const std::string& within) {
    bool pressed = false;
    forApplication(
        pid, [&](AtspiAccessible* application) { pressed = pressed || pressNamed(application, name, within, 0); });
    return pressed;
}

std::vector<AccessibleNode> accessibleTreeOf(pid_t pid) {
    std::vector<AccessibleNode> tree;
    forApplication(pid, [&](AtspiAccessible* application) { collect(application, 0, tree); });
    return tree;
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
