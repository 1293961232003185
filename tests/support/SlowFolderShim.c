/* Preloaded into a test's process (LD_PRELOAD), it makes every look at a
 * path in one folder wait, as a network share whose server does not answer
 * makes stat, open and readlink wait: WRENLY_SLOW_FOLDER names the folder,
 * WRENLY_SLOW_FOLDER_MS how long each call under it waits (10 s unless set).
 * Both are read at every call, so a test may set them while it runs, before
 * it starts threads. wrenlySlowFolderCalls() counts the calls made under the
 * folder; a test finds it with dlsym. Each call that waits says so on
 * standard error. Written in C, whose declarations of these functions leave
 * room for definitions of our own. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static atomic_long callsUnderFolder;

/* Waits when `path` is the slow folder or lies in it. */
static void waitIfSlow(const char* path) {
    const char* folder = getenv("WRENLY_SLOW_FOLDER");
    if (path == NULL || folder == NULL || *folder == '\0') return;
    const size_t length = strlen(folder);
    if (strncmp(path, folder, length) != 0 || (path[length] != '\0' && path[length] != '/')) return;
    atomic_fetch_add(&callsUnderFolder, 1);
    fprintf(stderr, "[slow folder] %s waits\n", path);
    const char* wait = getenv("WRENLY_SLOW_FOLDER_MS");
    const long milliseconds = wait != NULL ? atol(wait) : 10000;
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

__attribute__((visibility("default"))) long wrenlySlowFolderCalls(void) {
    return atomic_load(&callsUnderFolder);
}

#define FORWARD(result, name, params, path, args)                     \
    __attribute__((visibility("default"))) result name params {       \
        static result(*real) params = NULL;                           \
        if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, #name); \
        waitIfSlow(path);                                             \
        return real args;                                             \
    }

FORWARD(int, stat, (const char* p, struct stat* s), p, (p, s))
FORWARD(int, lstat, (const char* p, struct stat* s), p, (p, s))
FORWARD(int, stat64, (const char* p, struct stat64* s), p, (p, s))
FORWARD(int, lstat64, (const char* p, struct stat64* s), p, (p, s))
FORWARD(int, fstatat, (int d, const char* p, struct stat* s, int f), p, (d, p, s, f))
FORWARD(int, fstatat64, (int d, const char* p, struct stat64* s, int f), p, (d, p, s, f))
FORWARD(int, statx, (int d, const char* p, int f, unsigned m, struct statx* s), p, (d, p, f, m, s))
FORWARD(int, access, (const char* p, int m), p, (p, m))
FORWARD(char*, realpath, (const char* p, char* r), p, (p, r))
FORWARD(ssize_t, readlink, (const char* p, char* b, size_t n), p, (p, b, n))
FORWARD(DIR*, opendir, (const char* p), p, (p))
FORWARD(FILE*, fopen, (const char* p, const char* m), p, (p, m))
FORWARD(FILE*, fopen64, (const char* p, const char* m), p, (p, m))

/* The mode follows the flags only when the call creates a file. */
static mode_t modeOf(int flags, va_list more) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(more, int) : 0;
}

#define FORWARD_OPEN(name, params, args)                              \
    __attribute__((visibility("default"))) int name params {          \
        static int(*real) params = NULL;                              \
        if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, #name); \
        va_list more;                                                 \
        va_start(more, flags);                                        \
        const mode_t mode = modeOf(flags, more);                      \
        va_end(more);                                                 \
        waitIfSlow(path);                                             \
        return real args;                                             \
    }

FORWARD_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
FORWARD_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
FORWARD_OPEN(openat, (int directory, const char* path, int flags, ...), (directory, path, flags, mode))
FORWARD_OPEN(openat64, (int directory, const char* path, int flags, ...), (directory, path, flags, mode))
