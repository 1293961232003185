// Reading the application's accessible objects through libatspi.
#include "AccessibleTree.h"

#include <atspi/atspi.h>

#include <memory>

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

}  // namespace

std::vector<AccessibleNode> accessibleTreeOf(pid_t pid) {
    static const int initialized = atspi_init();
    (void)initialized;
    std::vector<AccessibleNode> tree;
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return tree;
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint index = 0; index < count; ++index) {
        Accessible application(atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid))
            continue;
        // Names and states change while the test watches: ask the application, not the cache.
        atspi_accessible_clear_cache(application.get());
        collect(application.get(), 0, tree);
    }
    return tree;
}

std::vector<std::string> showingNames(const std::vector<AccessibleNode>& tree) {
    std::vector<std::string> names;
    for (const auto& node : tree)
        if (node.showing) names.push_back(node.name);
    return names;
}

}  // namespace testsupport
