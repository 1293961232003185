// AT-SPI 2 behind the accessibility interface.
#include "platform/desktop/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <mutex>
#include <vector>

#include "platform/desktop/Workspace.h"

namespace platform {

namespace {

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const noexcept {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
    void operator()(void* data) const noexcept { g_free(data); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// Owns the error slot of one libatspi call; true when the call failed.
class CallError {
public:
    CallError() = default;
    ~CallError() { g_clear_error(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    GError** slot() {
        g_clear_error(&error_);
        return &error_;
    }
    [[nodiscard]] bool failed() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr int kBusTimeoutMilliseconds = 2000;
// A walk for the focused element gives up after this many elements, so that a
// huge document cannot stall the caller.
constexpr int kWalkLimit = 4000;

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        atspi_init();
        // An application that hangs must not hold the caller for long.
        atspi_set_timeout(kBusTimeoutMilliseconds, kBusTimeoutMilliseconds * 5);
    });
}

GObjectPtr<GDBusConnection> sessionBus() {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    g_clear_error(&error);
    return bus;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

class AtspiElement final : public AccessibleElement {
public:
    explicit AtspiElement(GObjectPtr<AtspiAccessible> accessible) : accessible_(std::move(accessible)) {}

    std::string role() override {
        CallError error;
        const AtspiRole atspiRole = atspi_accessible_get_role(accessible_.get(), error.slot());
        if (error.failed()) return "";
        switch (atspiRole) {
            case ATSPI_ROLE_ENTRY: return std::string(role::textField);
            case ATSPI_ROLE_TEXT:
                // GTK 3 entries are "text" too; a single line tells them apart.
                if (hasState(accessible_.get(), ATSPI_STATE_SINGLE_LINE)) return std::string(role::textField);
                return std::string(role::textArea);
            case ATSPI_ROLE_PARAGRAPH:
            case ATSPI_ROLE_DOCUMENT_TEXT: return std::string(role::textArea);
            case ATSPI_ROLE_COMBO_BOX: return std::string(role::comboBox);
            case ATSPI_ROLE_DOCUMENT_WEB: return std::string(role::webArea);
            default: break;
        }
        GString_ name(atspi_accessible_get_role_name(accessible_.get(), error.slot()));
        return name ? std::string(name.get()) : "";
    }

    std::optional<std::string> value() override {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text) return std::nullopt;
        CallError error;
        GString_ content(atspi_text_get_text(text.get(), 0, -1, error.slot()));
        if (error.failed() || !content) return std::nullopt;
        return std::string(content.get());
    }

    std::optional<TextRange> selectedRange() override {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text) return std::nullopt;
        CallError error;
        const gint selections = atspi_text_get_n_selections(text.get(), error.slot());
        if (!error.failed() && selections > 0) {
            std::unique_ptr<AtspiRange, GFreeDeleter> range(atspi_text_get_selection(text.get(), 0, error.slot()));
            if (!error.failed() && range && range->end_offset >= range->start_offset && range->start_offset >= 0) {
                return TextRange{range->start_offset, range->end_offset - range->start_offset};
            }
        }
        const gint caret = atspi_text_get_caret_offset(text.get(), error.slot());
        if (error.failed() || caret < 0) return std::nullopt;
        return TextRange{caret, 0};
    }

    bool replaceCharacters(TextRange range, std::string_view replacement) override {
        GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!editable || range.location < 0 || range.length < 0) return false;
        CallError error;
        const auto start = static_cast<gint>(range.location);
        if (range.length > 0) {
            const gboolean deleted = atspi_editable_text_delete_text(
                editable.get(), start, start + static_cast<gint>(range.length), error.slot());
            if (error.failed() || !deleted) return false;
        }
        if (replacement.empty()) return true;
        const std::string text(replacement);
        const gboolean inserted = atspi_editable_text_insert_text(editable.get(), start, text.c_str(),
                                                                  static_cast<gint>(text.size()), error.slot());
        return !error.failed() && inserted;
    }

    bool replaceSelectedText(std::string_view text) override {
        const auto range = selectedRange();
        if (!range) return false;
        return replaceCharacters(*range, text);
    }

    std::optional<std::string> selectedText() override {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text) return std::nullopt;
        CallError error;
        if (atspi_text_get_n_selections(text.get(), error.slot()) <= 0 || error.failed()) return std::nullopt;
        std::unique_ptr<AtspiRange, GFreeDeleter> range(atspi_text_get_selection(text.get(), 0, error.slot()));
        if (error.failed() || !range || range->end_offset <= range->start_offset) return std::nullopt;
        GString_ selected(atspi_text_get_text(text.get(), range->start_offset, range->end_offset, error.slot()));
        if (error.failed() || !selected || *selected == '\0') return std::nullopt;
        return std::string(selected.get());
    }

private:
    GObjectPtr<AtspiAccessible> accessible_;
};

GObjectPtr<AtspiAccessible> focusedByCollection(AtspiAccessible* root) {
    GObjectPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
    if (!collection) return nullptr;
    GObjectPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    GObjectPtr<AtspiMatchRule> rule(
        atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    CallError error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, error.slot());
    if (error.failed() || matches == nullptr) return nullptr;
    GObjectPtr<AtspiAccessible> found;
    for (guint i = 0; i < matches->len; ++i) {
        auto* match = g_array_index(matches, AtspiAccessible*, i);
        if (!found && match != nullptr) {
            found.reset(match);
        } else if (match != nullptr) {
            g_object_unref(match);
        }
    }
    g_array_free(matches, TRUE);
    return found;
}

GObjectPtr<AtspiAccessible> focusedByWalk(AtspiAccessible* root) {
    std::vector<GObjectPtr<AtspiAccessible>> pending;
    pending.emplace_back(GObjectPtr<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(root))));
    int visited = 0;
    while (!pending.empty() && visited++ < kWalkLimit) {
        auto current = std::move(pending.back());
        pending.pop_back();
        if (hasState(current.get(), ATSPI_STATE_FOCUSED)) return current;
        CallError error;
        const gint children = atspi_accessible_get_child_count(current.get(), error.slot());
        for (gint i = children - 1; i >= 0 && !error.failed(); --i) {
            GObjectPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(current.get(), i, error.slot()));
            if (child) pending.push_back(std::move(child));
        }
    }
    return nullptr;
}

GObjectPtr<AtspiAccessible> focusedInApplication(AtspiAccessible* application) {
    CallError error;
    const gint windows = atspi_accessible_get_child_count(application, error.slot());
    std::vector<GObjectPtr<AtspiAccessible>> candidates;
    for (gint i = 0; i < windows && !error.failed(); ++i) {
        GObjectPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application, i, error.slot()));
        if (!window) continue;
        // The active window first; the others only when none says it is active.
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
            candidates.insert(candidates.begin(), std::move(window));
        } else {
            candidates.push_back(std::move(window));
        }
    }
    for (auto& window : candidates) {
        if (auto found = focusedByCollection(window.get())) return found;
        if (auto found = focusedByWalk(window.get())) return found;
    }
    return nullptr;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(Workspace& workspace) : workspace_(workspace) {}

bool accessibilityBusEnabled() {
    auto bus = sessionBus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kStatusInterface, "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMilliseconds, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const bool enabled =
        boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    if (boxed != nullptr) g_variant_unref(boxed);
    g_variant_unref(reply);
    return enabled;
}

bool setAccessibilityBusEnabled(bool enabled) {
    auto bus = sessionBus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kStatusInterface, "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMilliseconds, nullptr, &error);
    g_clear_error(&error);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

bool AtspiAccessibility::isEnabled() {
    return accessibilityBusEnabled();
}

bool AtspiAccessibility::setEnabled(bool enabled) {
    return setAccessibilityBusEnabled(enabled);
}

std::unique_ptr<AccessibleElement> AtspiAccessibility::focusedElement() {
    ensureInitialised();
    const auto front = workspace_.frontmostApplication();
    const int frontProcess = front ? front->processIdentifier : 0;
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    CallError error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), error.slot());
    for (gint i = 0; i < applications && !error.failed(); ++i) {
        GObjectPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, error.slot()));
        if (!application) continue;
        CallError pidError;
        const guint process = atspi_accessible_get_process_id(application.get(), pidError.slot());
        // Without a window in front there is no focused field to write into.
        if (frontProcess == 0 || pidError.failed() || static_cast<int>(process) != frontProcess) continue;
        if (auto focused = focusedInApplication(application.get())) {
            return std::make_unique<AtspiElement>(std::move(focused));
        }
    }
    return nullptr;
}

}  // namespace platform
