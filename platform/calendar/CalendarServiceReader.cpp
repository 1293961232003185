// A calendar's reader runs on a thread of its own, from start to end under
// the read's cancellable; its views' answers come in batches to a main
// context of the thread's own, so that a large answer is never held whole,
// and are held against each other, so that a part the service left out of
// one of them is never handed over as the whole calendar. Nothing waits for
// the thread: the link's thread takes the answer once the reader says it is
// done.
#include "platform/calendar/CalendarServiceReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "platform/calendar/CalendarFetch.h"
#include "platform/calendar/CalendarServiceGlib.h"

namespace platform::calendar_service {

namespace {

std::string asText(ICalComponent* component) {
    GText text(i_cal_component_as_ical_string(component));
    return text ? std::string(text.get()) : std::string();
}

bool hasProperty(ICalComponent* component, ICalPropertyKind kind) {
    GObjectPtr<ICalProperty> property(i_cal_component_get_first_property(component, kind));
    return property != nullptr;
}

// A series, or one occurrence of it: it reads right only beside every other
// part of the series.
bool partOfSeries(ICalComponent* component) {
    return hasProperty(component, I_CAL_RRULE_PROPERTY) || hasProperty(component, I_CAL_RDATE_PROPERTY) ||
           hasProperty(component, I_CAL_RECURRENCEID_PROPERTY);
}

void collectZoneIds(ICalComponent* component, std::set<std::string>& zoneIds) {
    for (GObjectPtr<ICalProperty> property(i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY)); property;
         property.reset(i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY))) {
        GObjectPtr<ICalParameter> zone(i_cal_property_get_first_parameter(property.get(), I_CAL_TZID_PARAMETER));
        if (!zone) continue;
        if (const gchar* id = i_cal_parameter_get_tzid(zone.get()); id && *id) zoneIds.insert(id);
    }
}

// Whether a zone name has a ".." part. The client library matches a name that
// it does not hold against the system's zones by each of its tails after a
// "/", opening each under the zone folder, and the service looks the name up
// likewise: such a part leads them out of that folder, to any file (a FIFO
// holds the read for good). No zone database name has one.
bool leadsOutOfZoneFolder(std::string_view id) {
    for (std::size_t start = 0; start <= id.size();) {
        const std::size_t end = std::min(id.find('/', start), id.size());
        if (id.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// A main context of its own, the thread default of the calling thread while
// it lives, for the objects a calendar's reader makes.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    [[nodiscard]] GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

bool isLost(const std::string& message) {
    // The message is all that tells a vanished service from a calendar's
    // own failure once the service wrapped the bus's error.
    return message.find("org.freedesktop.DBus.Error") != std::string::npos ||
           message.find("Backend is dead") != std::string::npos ||
           message.find("was not provided by any") != std::string::npos ||
           message.find("The connection is closed") != std::string::npos;
}

// A call that did not answer in time or was stopped, a service that went
// away, or the calendar's own failure.
CalendarAnswer failureOf(const ErrorSlot& error, GCancellable* cancellable) {
    if (error.cancelled() || g_cancellable_is_cancelled(cancellable)) return {CalendarAnswer::Kind::notInTime, {}, {}};
    if (isLost(error.message())) return {CalendarAnswer::Kind::lost, {}, {}};
    return {CalendarAnswer::Kind::failed, {}, error.message()};
}

// Reads `query` through a view of its own, handing `take` every component as
// its batch arrives, so that a large answer is never held whole: `take` says
// false to stop the view. True when the view completed or was stopped by
// `take`; false with `error` set, or with the cancellable fired.
bool readThroughView(ECalClient* client, const std::string& query, GCancellable* cancellable, GMainContext* context,
                     const std::function<bool(ICalComponent*)>& take, ErrorSlot& error) {
    ECalClientView* made = nullptr;
    if (!e_cal_client_get_view_sync(client, query.c_str(), &made, cancellable, error.out())) return false;
    GObjectPtr<ECalClientView> view(made);
    struct Progress {
        const std::function<bool(ICalComponent*)>* take = nullptr;
        bool wanted = true;
        bool complete = false;
        GErrorPtr failure;
        std::exception_ptr thrown;  // by `take`, carried past GLib's frames
    } progress;
    progress.take = &take;
    const auto added = +[](ECalClientView*, const GSList* objects, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        try {
            for (const GSList* each = objects; each && state->wanted; each = each->next)
                state->wanted = (*state->take)(static_cast<ICalComponent*>(each->data));
        } catch (...) {
            state->thrown = std::current_exception();
            state->wanted = false;
        }
    };
    const auto completed = +[](ECalClientView*, const GError* failure, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        state->complete = true;
        if (failure) state->failure.reset(g_error_copy(failure));
    };
    g_signal_connect(view.get(), "objects-added", G_CALLBACK(added), &progress);
    g_signal_connect(view.get(), "complete", G_CALLBACK(completed), &progress);
    e_cal_client_view_start(view.get(), error.out());
    if (!*error.out()) {
        // Wakes the loop when the deadline passes or the link is stopped.
        const WakeOnCancel wake(cancellable, context);
        while (progress.wanted && !progress.complete && !g_cancellable_is_cancelled(cancellable))
            g_main_context_iteration(context, TRUE);
    }
    g_signal_handlers_disconnect_by_data(view.get(), &progress);
    if (*error.out() || g_cancellable_is_cancelled(cancellable)) return false;
    if (!progress.wanted) {
        ErrorSlot ignored;  // the answer is dropped whatever the view says
        e_cal_client_view_stop(view.get(), ignored.out());
        if (progress.thrown) std::rethrow_exception(progress.thrown);
        return true;
    }
    if (progress.failure) {
        g_propagate_error(error.out(), progress.failure.release());
        return false;
    }
    return true;
}

std::string tooLargeFailure() {
    return "its events of the span are larger than " + std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) +
           " MiB";
}

// What identifies one part of a calendar: its UID, and for an occurrence of
// a series its recurrence id. A part without UID, which the service does not
// store, is known by its text.
std::string partIdOf(ICalComponent* component, const std::string& text) {
    const gchar* uid = i_cal_component_get_uid(component);
    if (!uid) return text;
    std::string id = uid;
    if (const GObjectPtr<ICalProperty> recurrence(
            i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
        recurrence) {
        const GText value(i_cal_property_as_ical_string(recurrence.get()));
        id += '\n';
        if (value) id += value.get();
    }
    return id;
}

// The parts that one view gave, each with a digest of its text, to hold
// another view's answer against.
class Parts {
public:
    enum class Added { anew, again, differently };

    Added add(const std::string& id, const std::string& text) {
        const std::size_t digest = std::hash<std::string>{}(text);
        const auto [at, inserted] = digests_.emplace(id, digest);
        if (inserted) return Added::anew;
        return at->second == digest ? Added::again : Added::differently;
    }
    // Whether it holds the part `id` with the digest `digest`.
    [[nodiscard]] bool holds(const std::string& id, std::size_t digest) const {
        const auto found = digests_.find(id);
        return found != digests_.end() && found->second == digest;
    }
    [[nodiscard]] std::size_t size() const { return digests_.size(); }
    [[nodiscard]] std::size_t digestOf(const std::string& id) const { return digests_.at(id); }

private:
    std::map<std::string, std::size_t> digests_;
};

// One reading of a calendar: its events of the span, every part of each
// series they belong to, and the zones they name, as one VCALENDAR; nothing
// when its views disagree. The service tells the views of a calendar of a
// change a moment after it stored it, also a view that is made but not yet
// started; what it tells such a view is lost on the way (the client library
// drops it before the start), and the view's own answer then leaves it out
// as told, without a word. Two views of the span, one before and one after
// the series, cannot both miss one event that way: the service tells each
// view of a change once, and the second view is made only after the first
// has started. The series must hold every part of theirs that the span gave.
// Reading stops as soon as the text passes the size bound.
std::optional<CalendarAnswer> readOnce(ECalClient* client, const std::string& query, GCancellable* cancellable,
                                       GMainContext* context) {
    std::string events;
    std::set<std::string> zoneIds;
    std::set<std::string> series;
    // Each series named here comes back below as text at least as long as
    // its identifier, so the identifiers count against the bound as well: a
    // calendar of endless series stops here rather than after listing them.
    std::size_t seriesBytes = 0;
    Parts span;
    std::set<std::string> spanOfSeries;  // the parts of series that the span gave
    bool disagree = false;
    const auto fromSpan = [&](ICalComponent* component) {
        const std::string text = asText(component);
        std::string id = partIdOf(component, text);
        switch (span.add(id, text)) {
            case Parts::Added::differently: disagree = true; return false;
            case Parts::Added::again: return true;  // told twice, as the service now and then does
            case Parts::Added::anew: break;
        }
        if (!partOfSeries(component)) {
            collectZoneIds(component, zoneIds);
            events += text;
        } else if (const gchar* uid = i_cal_component_get_uid(component)) {
            if (series.insert(uid).second) seriesBytes += std::strlen(uid);
            spanOfSeries.insert(std::move(id));
        }
        return events.size() + seriesBytes <= CalendarFetch::kMaxTextBytes;
    };
    ErrorSlot error;
    if (!readThroughView(client, query, cancellable, context, fromSpan, error)) return failureOf(error, cancellable);
    if (disagree) return std::nullopt;
    if (events.size() + seriesBytes > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    // Every part of those series, also the occurrences moved out of the
    // span, in one answer for many series rather than one call each.
    Parts ofSeries;
    const auto fromSeries = [&](ICalComponent* component) {
        const std::string text = asText(component);
        switch (ofSeries.add(partIdOf(component, text), text)) {
            case Parts::Added::differently: disagree = true; return false;
            case Parts::Added::again: return true;
            case Parts::Added::anew: break;
        }
        collectZoneIds(component, zoneIds);
        events += text;
        return events.size() <= CalendarFetch::kMaxTextBytes;
    };
    constexpr std::size_t kSeriesPerQuery = 500;
    for (auto next = series.begin(); next != series.end() && events.size() <= CalendarFetch::kMaxTextBytes;) {
        GString* partsQuery = g_string_new("(or");
        for (std::size_t n = 0; n < kSeriesPerQuery && next != series.end(); ++n, ++next) {
            g_string_append(partsQuery, " (uid? ");
            e_sexp_encode_string(partsQuery, next->c_str());
            g_string_append(partsQuery, ")");
        }
        g_string_append(partsQuery, ")");
        const std::string partsText = partsQuery->str;
        g_string_free(partsQuery, TRUE);
        ErrorSlot partsError;
        if (!readThroughView(client, partsText, cancellable, context, fromSeries, partsError))
            return failureOf(partsError, cancellable);
        if (disagree) return std::nullopt;
    }
    if (events.size() > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    for (const auto& id : spanOfSeries)
        if (!ofSeries.holds(id, span.digestOf(id))) return std::nullopt;
    // The span again: the same parts, each as the first time.
    std::set<std::string> spanAgain;
    const auto again = [&](ICalComponent* component) {
        const std::string text = asText(component);
        std::string id = partIdOf(component, text);
        if (!span.holds(id, std::hash<std::string>{}(text))) {
            disagree = true;
            return false;
        }
        spanAgain.insert(std::move(id));
        return true;
    };
    ErrorSlot againError;
    if (!readThroughView(client, query, cancellable, context, again, againError))
        return failureOf(againError, cancellable);
    if (disagree || spanAgain.size() != span.size()) return std::nullopt;
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly//Calendar service//EN\r\n";
    for (const auto& id : zoneIds) {
        // Not asked for: the fetch reads it as local time.
        if (leadsOutOfZoneFolder(id)) continue;
        ICalTimezone* zone = nullptr;  // the client's own
        ErrorSlot zoneError;
        if (!e_cal_client_get_timezone_sync(client, id.c_str(), &zone, cancellable, zoneError.out()) || !zone) {
            if (zoneError.cancelled()) return failureOf(zoneError, cancellable);
            continue;  // the fetch reads the zone's name as a file without its definition
        }
        GObjectPtr<ICalComponent> definition(i_cal_timezone_get_component(zone));
        if (definition) text += asText(definition.get());
    }
    text += events;
    text += "END:VCALENDAR\r\n";
    if (text.size() > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    return CalendarAnswer{CalendarAnswer::Kind::text, std::move(text), {}};
}

// One calendar's answer, read again while its readings disagree: a few
// times at most, and within the read's deadline. Runs on a thread of its own.
CalendarAnswer readCalendar(ECalClient* client, const std::string& query, GCancellable* cancellable) {
    constexpr int kReadings = 3;
    const OwnContext context;
    for (int reading = 1;; ++reading) {
        auto answer = readOnce(client, query, cancellable, context.get());
        if (!answer && reading < kReadings) continue;
        if (!answer) return {CalendarAnswer::Kind::partial, {}, {}};
        if (reading > 1 && answer->kind == CalendarAnswer::Kind::text) answer->readAgain = true;
        // The deadline came before a whole answer: what came before it was in part.
        if (reading > 1 && answer->kind == CalendarAnswer::Kind::notInTime)
            answer->kind = CalendarAnswer::Kind::partial;
        return std::move(*answer);
    }
}

}  // namespace

std::shared_ptr<CalendarReader> CalendarReader::start(std::string uid, ECalClient* client, std::string query,
                                                      GCancellable* cancellable, GMainContext* waiter) {
    auto reader = std::make_shared<CalendarReader>(Made{}, std::move(uid), std::move(query));
    // The thread's own, whatever outlives it. The client goes first, as the
    // reader ends: the link's thread usually holds it still, and lets it go.
    g_object_ref(client);
    g_object_ref(cancellable);
    g_main_context_ref(waiter);
    try {
        std::thread([reader, client, cancellable, waiter] {
            try {
                reader->answer_ = readCalendar(client, reader->query_, cancellable);
            } catch (...) {
                reader->failure_ = std::current_exception();
            }
            g_object_unref(client);
            reader->done_ = true;
            g_main_context_wakeup(waiter);
            g_main_context_unref(waiter);
            g_object_unref(cancellable);
        }).detach();
    } catch (...) {
        g_object_unref(client);
        g_object_unref(cancellable);
        g_main_context_unref(waiter);
        reader->failure_ = std::current_exception();
        reader->done_ = true;
    }
    return reader;
}

CalendarAnswer CalendarReader::takeAnswer() {
    if (!failure_) return std::move(answer_);
    std::string why = "reading it failed";
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& error) {
        why += std::string(": ") + error.what();
    } catch (...) {
    }
    return {CalendarAnswer::Kind::failed, {}, why};
}

}  // namespace platform::calendar_service
