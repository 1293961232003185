/* Preloaded into a calendar test's process (LD_PRELOAD), it makes every start
 * of a view of the desktop's calendar service wait first, as a reader on a
 * busy machine may wait between making a view and starting it. A test finds
 * its functions with dlsym: wrenlyStartViewsLate() sets how long each start
 * waits from then on (none at first, and none again after 0), from any
 * thread at any time; wrenlyLateViewStarts() counts the starts that waited.
 * wrenlyStartViewsOfLate() does the same for the views of one calendar whose
 * query holds a given text alone, so that a test can hold one view of a read
 * and know when that view waits. A start already waiting ends its wait as
 * soon as the time set now has passed: a test holds a start for long and
 * then lets it go at once with a delay of 0.
 * wrenlyListenToViewsLate() likewise makes the client library wait after the
 * service made a view and before it asks the bus for the view's notices, as
 * its thread may on a busy machine.
 * wrenlyHearRevisionsLate() makes the client library's copy of every
 * calendar's revision read as the given text, as it reads while the service's
 * notices of the opening have not yet reached the library's thread (none:
 * the copy itself again); the caller keeps the text alive while it is set.
 * wrenlyLateRevisionReads() counts the reads it answered so.
 * Written in C, like the library whose function it stands in front of. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

static atomic_long lateMilliseconds;
static atomic_long lateStarts;
static atomic_long lateListenMilliseconds;
static _Atomic(const char*) revisionHeardSoFar;
static atomic_long lateRevisionReads;
/* The calendar, and the text of its views' queries, whose views' starts
 * wait; none: every one's. The caller keeps both alive while they are set. */
static _Atomic(const char*) lateCalendarUid;
static _Atomic(const char*) lateQueryPart;
/* Whether the view this thread made last is one whose start waits: the
 * reader makes a view and starts it on one thread. */
static _Thread_local int madeViewWaits = 1;

static void waitFor(long milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

static long millisecondsNow(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Until the delay set, as it is set now, has passed since the start began. */
static void waitAsSet(void) {
    const long began = millisecondsNow();
    for (long left; (left = began + atomic_load(&lateMilliseconds) - millisecondsNow()) > 0;)
        waitFor(left < 10 ? left : 10);
}

__attribute__((visibility("default"))) void wrenlyListenToViewsLate(long milliseconds) {
    atomic_store(&lateListenMilliseconds, milliseconds);
}

__attribute__((visibility("default"))) void wrenlyStartViewsLate(long milliseconds) {
    atomic_store(&lateCalendarUid, NULL);
    atomic_store(&lateQueryPart, NULL);
    atomic_store(&lateMilliseconds, milliseconds);
}

__attribute__((visibility("default"))) void wrenlyStartViewsOfLate(const char* calendarUid, const char* queryPart,
                                                                   long milliseconds) {
    atomic_store(&lateCalendarUid, calendarUid);
    atomic_store(&lateQueryPart, queryPart);
    atomic_store(&lateMilliseconds, milliseconds);
}

__attribute__((visibility("default"))) long wrenlyLateViewStarts(void) {
    return atomic_load(&lateStarts);
}

/* libecal's e_cal_client_view_start(ECalClientView*, GError**). */
__attribute__((visibility("default"))) void e_cal_client_view_start(void* view, void** error) {
    static void (*real)(void*, void**) = NULL;
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "e_cal_client_view_start");
    const long milliseconds = atomic_load(&lateMilliseconds);
    if (milliseconds > 0 && madeViewWaits) {
        atomic_fetch_add(&lateStarts, 1);
        waitAsSet();
    }
    real(view, error);
}

/* libecal's e_cal_client_get_view_sync(ECalClient*, const gchar* sexp,
 * ECalClientView**, GCancellable*, GError**). */
__attribute__((visibility("default"))) int e_cal_client_get_view_sync(void* client, const char* sexp, void** view,
                                                                      void* cancellable, void** error) {
    static int (*real)(void*, const char*, void**, void*, void**) = NULL;
    static void* (*sourceOf)(void*) = NULL;    /* e_client_get_source */
    static const char* (*uidOf)(void*) = NULL; /* e_source_get_uid */
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "e_cal_client_get_view_sync");
    if (sourceOf == NULL) *(void**)(&sourceOf) = dlsym(RTLD_DEFAULT, "e_client_get_source");
    if (uidOf == NULL) *(void**)(&uidOf) = dlsym(RTLD_DEFAULT, "e_source_get_uid");
    const char* calendar = atomic_load(&lateCalendarUid);
    const char* part = atomic_load(&lateQueryPart);
    const char* uid = calendar != NULL ? uidOf(sourceOf(client)) : NULL;
    madeViewWaits = (calendar == NULL || (uid != NULL && strcmp(uid, calendar) == 0)) &&
                    (part == NULL || (sexp != NULL && strstr(sexp, part) != NULL));
    return real(client, sexp, view, cancellable, error);
}

/* The client library's own proxy of a view, made once the service answered
 * with the view's path: it asks the bus for the view's notices. */
__attribute__((visibility("default"))) void* e_dbus_calendar_view_proxy_new_sync(void* connection, int flags,
                                                                                 const char* name,
                                                                                 const char* objectPath,
                                                                                 void* cancellable, void** error) {
    static void* (*real)(void*, int, const char*, const char*, void*, void**) = NULL;
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "e_dbus_calendar_view_proxy_new_sync");
    const long milliseconds = atomic_load(&lateListenMilliseconds);
    if (milliseconds > 0) waitFor(milliseconds);
    return real(connection, flags, name, objectPath, cancellable, error);
}

__attribute__((visibility("default"))) void wrenlyHearRevisionsLate(const char* heardSoFar) {
    atomic_store(&revisionHeardSoFar, heardSoFar);
}

__attribute__((visibility("default"))) long wrenlyLateRevisionReads(void) {
    return atomic_load(&lateRevisionReads);
}

/* The client library's read of its copy of a calendar's revision,
 * e_dbus_calendar_dup_revision(EDBusCalendar*): a new string. */
__attribute__((visibility("default"))) char* e_dbus_calendar_dup_revision(void* calendar) {
    static char* (*real)(void*) = NULL;
    static char* (*duplicate)(const char*) = NULL; /* g_strdup, freed by the caller with g_free */
    if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "e_dbus_calendar_dup_revision");
    if (duplicate == NULL) *(void**)(&duplicate) = dlsym(RTLD_DEFAULT, "g_strdup");
    const char* heard = atomic_load(&revisionHeardSoFar);
    if (heard != NULL) {
        atomic_fetch_add(&lateRevisionReads, 1);
        return duplicate(heard);
    }
    return real(calendar);
}
