/* Preloaded into a process that reads the desktop's calendar service
 * (LD_PRELOAD), it makes the calendar factory slow to start a view, as a
 * factory busy with a large calendar or a server is: just before
 * e_cal_client_view_start sends its call, the factory of the process's session
 * bus and every process it started are stopped (SIGSTOP), and continued
 * (SIGCONT) some time later. That call has no cancellable, so the reader that
 * makes it waits for the factory, or for the bus's own timeout.
 *
 * WRENLY_VIEW_START_STALL_FILE names a file that says how long, in
 * milliseconds; it is read at every view start, so a test may write or remove
 * it while it runs. A view start while the factory is stopped adds no stall.
 * With "once" after the number, the file is removed as the stall begins.
 * The factory is continued by a process of its own, so that it is continued
 * also when the stalled process dies first. wrenlyViewStartStalls() counts the
 * stalls made (a test finds it with dlsym), and each is said on standard
 * error. Written in C, like the other shims, so that no libecal header is
 * needed to define the function. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static atomic_long stalls;
static pthread_mutex_t stallLock = PTHREAD_MUTEX_INITIALIZER;
static struct timespec stalledUntil; /* CLOCK_MONOTONIC */

__attribute__((visibility("default"))) long wrenlyViewStartStalls(void) {
    return atomic_load(&stalls);
}

/* A file's contents, NUL-terminated; its length in *length. Free it. */
static char* contents(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    size_t size = 0, capacity = 4096;
    char* text = malloc(capacity + 1);
    size_t n;
    while (text != NULL && (n = fread(text + size, 1, capacity - size, file)) > 0) {
        size += n;
        if (size == capacity) {
            char* more = realloc(text, (capacity *= 2) + 1);
            if (more == NULL) free(text);
            text = more;
        }
    }
    fclose(file);
    if (text == NULL) return NULL;
    text[size] = '\0';
    if (length != NULL) *length = size;
    return text;
}

static int runsOnBus(const char* process, const char* busAddress) {
    char path[sizeof "/proc//environ" + 256];
    snprintf(path, sizeof path, "/proc/%s/environ", process);
    size_t length = 0;
    char* environment = contents(path, &length);
    if (environment == NULL) return 0;
    const size_t prefix = strlen("DBUS_SESSION_BUS_ADDRESS=");
    int found = 0;
    for (size_t at = 0; at < length && !found; at += strlen(environment + at) + 1)
        found = strncmp(environment + at, "DBUS_SESSION_BUS_ADDRESS=", prefix) == 0 &&
                strcmp(environment + at + prefix, busAddress) == 0;
    free(environment);
    return found;
}

static int isFactory(const char* process) {
    char path[sizeof "/proc//environ" + 256];
    snprintf(path, sizeof path, "/proc/%s/cmdline", process);
    size_t length = 0;
    char* command = contents(path, &length);
    if (command == NULL) return 0;
    int found = 0;
    for (size_t at = 0; at < length && !found; at += strlen(command + at) + 1)
        found = strstr(command + at, "evolution-calendar-factory") != NULL;
    free(command);
    return found;
}

static pid_t parentOf(const char* process) {
    char path[sizeof "/proc//environ" + 256];
    snprintf(path, sizeof path, "/proc/%s/stat", process);
    char* stat = contents(path, NULL);
    if (stat == NULL) return 0;
    /* "pid (name) state ppid ...", where the name may hold spaces and parentheses. */
    const char* close = strrchr(stat, ')');
    const pid_t parent = close != NULL && strlen(close) > 4 ? (pid_t)atoi(close + 4) : 0;
    free(stat);
    return parent;
}

/* The factories on this process's session bus and their children; their
 * number in *count. Free it. */
static pid_t* factoryProcesses(size_t* count) {
    *count = 0;
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    DIR* proc = opendir("/proc");
    if (bus == NULL || proc == NULL) {
        if (proc != NULL) closedir(proc);
        return NULL;
    }
    size_t capacity = 4096;
    pid_t* pids = calloc(capacity, sizeof *pids);
    pid_t* parents = calloc(capacity, sizeof *parents);
    char* factory = calloc(capacity, 1);
    size_t known = 0;
    for (struct dirent* entry; pids && parents && factory && (entry = readdir(proc)) != NULL && known < capacity;) {
        if (!isdigit((unsigned char)entry->d_name[0])) continue;
        pids[known] = (pid_t)atoi(entry->d_name);
        parents[known] = parentOf(entry->d_name);
        factory[known] = isFactory(entry->d_name) && runsOnBus(entry->d_name, bus);
        ++known;
    }
    closedir(proc);
    pid_t* chosen = pids && parents && factory ? calloc(known + 1, sizeof *chosen) : NULL;
    for (size_t i = 0; chosen != NULL && i < known; ++i) {
        int take = factory[i];
        for (size_t j = 0; j < known && !take; ++j) take = factory[j] && pids[j] == parents[i];
        if (take) chosen[(*count)++] = pids[i];
    }
    free(pids);
    free(parents);
    free(factory);
    return chosen;
}

/* Continues `pids` after `milliseconds`, from a process of its own that is
 * no child of this one. */
static void continueLater(const pid_t* pids, size_t count, long milliseconds) {
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
            while (nanosleep(&left, &left) != 0) {
            }
            for (size_t i = 0; i < count; ++i) kill(pids[i], SIGCONT);
        }
        _exit(0);
    }
    if (child > 0) waitpid(child, NULL, 0);
}

static void stallIfAsked(void) {
    const char* control = getenv("WRENLY_VIEW_START_STALL_FILE");
    if (control == NULL || *control == '\0') return;
    pthread_mutex_lock(&stallLock);
    char* asked = contents(control, NULL);
    const long milliseconds = asked != NULL ? atol(asked) : 0;
    const int once = asked != NULL && strstr(asked, "once") != NULL;
    free(asked);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int stalled =
        now.tv_sec < stalledUntil.tv_sec || (now.tv_sec == stalledUntil.tv_sec && now.tv_nsec < stalledUntil.tv_nsec);
    if (milliseconds > 0 && !stalled) {
        if (once) unlink(control);
        size_t count = 0;
        pid_t* pids = factoryProcesses(&count);
        for (size_t i = 0; i < count; ++i) kill(pids[i], SIGSTOP);
        continueLater(pids, count, milliseconds);
        free(pids);
        stalledUntil = now;
        stalledUntil.tv_sec += milliseconds / 1000;
        stalledUntil.tv_nsec += (milliseconds % 1000) * 1000000;
        if (stalledUntil.tv_nsec >= 1000000000) {
            stalledUntil.tv_sec += 1;
            stalledUntil.tv_nsec -= 1000000000;
        }
        atomic_fetch_add(&stalls, 1);
        fprintf(stderr, "[view start] %zu calendar factory processes stopped for %ld ms\n", count, milliseconds);
    }
    pthread_mutex_unlock(&stallLock);
}

/* The client library's own: found after this shim, or in the library that
 * loaded it privately (dlopen without RTLD_GLOBAL), which RTLD_NEXT misses. */
typedef void (*ViewStart)(void* view, void** error);
static ViewStart realViewStart;
static pthread_once_t realFound = PTHREAD_ONCE_INIT;

static void findRealViewStart(void) {
    *(void**)(&realViewStart) = dlsym(RTLD_NEXT, "e_cal_client_view_start");
    if (realViewStart != NULL) return;
    void* library = dlopen("libecal-2.0.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (library != NULL) *(void**)(&realViewStart) = dlsym(library, "e_cal_client_view_start");
}

__attribute__((visibility("default"))) void e_cal_client_view_start(void* view, void** error) {
    stallIfAsked();
    pthread_once(&realFound, findRealViewStart);
    if (realViewStart == NULL) abort(); /* only called by a process that has the library loaded */
    realViewStart(view, error);
}
