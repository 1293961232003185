/* Preloaded into a process that reads the desktop's calendar service
 * (LD_PRELOAD), it holds the calendar link's own thread still, as a busy
 * machine may leave that thread unrun for seconds: while the file that
 * WRENLY_CALENDAR_LINK_HOLD_FILE names exists, the thread named
 * "calendar link" stops at its next look at a cancellable, which is the
 * first thing each call handed to it does, and goes on once the file is
 * removed. Nothing else of the process waits. Each hold is said on standard
 * error as it begins; wrenlyCalendarLinkHolds() counts them (a test in the
 * same process finds it with dlsym). Written in C, like the other shims.
 *
 * Likewise, while the file that WRENLY_CALENDAR_LINK_BUS_HOLD_FILE names
 * exists, that thread stops at its next call on the bus, before the call is
 * made, as a busy machine may stop it inside one: it goes on once the file
 * is removed or, when the file's first word is "cancelled", once the call's
 * cancellable fires, which is as soon as the call's deadline has passed.
 * wrenlyCalendarLinkBusHolds() counts those holds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_long holds;
static atomic_long busHolds;

__attribute__((visibility("default"))) long wrenlyCalendarLinkHolds(void) {
    return atomic_load(&holds);
}

__attribute__((visibility("default"))) long wrenlyCalendarLinkBusHolds(void) {
    return atomic_load(&busHolds);
}

/* The link names its thread before the thread does anything else, so one
 * look per thread tells. */
static _Thread_local int isLinkThread = -1;

static int onLinkThread(void) {
    if (isLinkThread < 0) {
        char name[16] = "";
        isLinkThread = pthread_getname_np(pthread_self(), name, sizeof name) == 0 && strcmp(name, "calendar link") == 0;
    }
    return isLinkThread;
}

static int held(const char* control) {
    return access(control, F_OK) == 0;
}

static void holdIfAsked(void) {
    const char* control = getenv("WRENLY_CALENDAR_LINK_HOLD_FILE");
    if (control == NULL || *control == '\0' || !onLinkThread() || !held(control)) return;
    atomic_fetch_add(&holds, 1);
    fprintf(stderr, "[calendar link] held\n");
    const struct timespec step = {0, 10 * 1000000};
    while (held(control)) nanosleep(&step, NULL);
}

typedef int (*IsCancelled)(void* cancellable);
static IsCancelled realIsCancelled;
static pthread_once_t realFound = PTHREAD_ONCE_INIT;

/* Found after this shim, or in the library that loaded it privately (dlopen
 * without RTLD_GLOBAL), which RTLD_NEXT misses. */
static void* findReal(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found != NULL) return found;
    void* library = dlopen("libgio-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return library != NULL ? dlsym(library, name) : NULL;
}

static void findRealIsCancelled(void) {
    *(void**)(&realIsCancelled) = findReal("g_cancellable_is_cancelled");
}

__attribute__((visibility("default"))) int g_cancellable_is_cancelled(void* cancellable) {
    holdIfAsked();
    pthread_once(&realFound, findRealIsCancelled);
    if (realIsCancelled == NULL) abort(); /* only called by a process that has the library loaded */
    return realIsCancelled(cancellable);
}

typedef void* (*CallSync)(void* connection, const char* busName, const char* objectPath, const char* interfaceName,
                          const char* methodName, void* parameters, const void* replyType, int flags, int timeout,
                          void* cancellable, void** error);
static CallSync realCallSync;
static pthread_once_t realCallFound = PTHREAD_ONCE_INIT;

static void findRealCallSync(void) {
    *(void**)(&realCallSync) = findReal("g_dbus_connection_call_sync");
}

static int untilCancelled(const char* control) {
    FILE* file = fopen(control, "r");
    if (file == NULL) return 0;
    char word[16] = "";
    const int read = fscanf(file, "%15s", word);
    fclose(file);
    return read == 1 && strcmp(word, "cancelled") == 0;
}

__attribute__((visibility("default"))) void* g_dbus_connection_call_sync(
    void* connection, const char* busName, const char* objectPath, const char* interfaceName, const char* methodName,
    void* parameters, const void* replyType, int flags, int timeout, void* cancellable, void** error) {
    pthread_once(&realCallFound, findRealCallSync);
    pthread_once(&realFound, findRealIsCancelled);
    if (realCallSync == NULL || realIsCancelled == NULL) abort();
    const char* control = getenv("WRENLY_CALENDAR_LINK_BUS_HOLD_FILE");
    if (control != NULL && *control != '\0' && onLinkThread() && held(control)) {
        const int tillCancelled = untilCancelled(control);
        atomic_fetch_add(&busHolds, 1);
        fprintf(stderr, "[calendar link] held in a bus call of %s\n", methodName ? methodName : "?");
        const struct timespec step = {0, 10 * 1000000};
        while (held(control) && !(tillCancelled && cancellable != NULL && realIsCancelled(cancellable)))
            nanosleep(&step, NULL);
    }
    return realCallSync(connection, busName, objectPath, interfaceName, methodName, parameters, replyType, flags,
                        timeout, cancellable, error);
}
