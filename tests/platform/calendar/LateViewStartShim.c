/* Preloaded into a calendar test's process (LD_PRELOAD), it makes every start
 * of a view of the desktop's calendar service wait first, as a reader on a
 * busy machine may wait between making a view and starting it. A test finds
 * its functions with dlsym: wrenlyStartViewsLate() sets how long each start
 * waits from then on (none at first, and none again after 0), from any
 * thread at any time; wrenlyLateViewStarts() counts the starts that waited.
 * wrenlyListenToViewsLate() likewise makes the client library wait after the
 * service made a view and before it asks the bus for the view's notices, as
 * its thread may on a busy machine.
 * Written in C, like the library whose function it stands in front of. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <time.h>

static atomic_long lateMilliseconds;
static atomic_long lateStarts;
static atomic_long lateListenMilliseconds;

static void waitFor(long milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

__attribute__((visibility("default"))) void wrenlyListenToViewsLate(long milliseconds) {
    atomic_store(&lateListenMilliseconds, milliseconds);
}

__attribute__((visibility("default"))) void wrenlyStartViewsLate(long milliseconds) {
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
    if (milliseconds > 0) {
        atomic_fetch_add(&lateStarts, 1);
        waitFor(milliseconds);
    }
    real(view, error);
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
