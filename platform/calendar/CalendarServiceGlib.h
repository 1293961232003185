// Owners of the GLib objects that the calendar service's link library makes,
// shared by the link's own thread and the threads that read its calendars.
// Nothing here belongs to a thread: each owner is used by the thread that
// made it.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace platform::calendar_service {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Fills a GError** and owns what was put there.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    [[nodiscard]] std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }
    [[nodiscard]] bool cancelled() const { return error_ && g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

private:
    GError* error_ = nullptr;
};

// Wakes a thread that waits in `context` once `cancellable` fires.
class WakeOnCancel {
public:
    WakeOnCancel(GCancellable* cancellable, GMainContext* context) : source_(g_cancellable_source_new(cancellable)) {
        g_source_set_callback(source_, G_SOURCE_FUNC(+[](GCancellable*, gpointer) { return G_SOURCE_REMOVE; }), nullptr,
                              nullptr);
        g_source_attach(source_, context);
    }
    ~WakeOnCancel() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    WakeOnCancel(const WakeOnCancel&) = delete;
    WakeOnCancel& operator=(const WakeOnCancel&) = delete;

private:
    GSource* source_;
};

}  // namespace platform::calendar_service
