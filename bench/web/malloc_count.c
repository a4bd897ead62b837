/* Counts the heap allocations of a process, for bench/web/handover.sh.
 * Loaded with LD_PRELOAD; every 100 ms it writes the number of malloc,
 * calloc and realloc calls so far to the file named by MALLOC_COUNT_FILE.
 * A measuring aid only: never linked into the monitor. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_ulong g_calls;
static void *(*real_malloc)(size_t);
static void *(*real_calloc)(size_t, size_t);
static void *(*real_realloc)(void *, size_t);

/* dlsym's own calloc, before the real one is known. */
static char g_early[4096];
static size_t g_earlyUsed;

void *malloc(size_t n) {
    if (!real_malloc) real_malloc = dlsym(RTLD_NEXT, "malloc");
    atomic_fetch_add_explicit(&g_calls, 1, memory_order_relaxed);
    return real_malloc(n);
}

void *calloc(size_t a, size_t b) {
    if (!real_calloc) {
        static int resolving;
        if (resolving) {
            size_t n = (a * b + 15) & ~(size_t)15;
            if (g_earlyUsed + n > sizeof g_early) return NULL;
            void *p = g_early + g_earlyUsed;
            g_earlyUsed += n;
            return p;
        }
        resolving = 1;
        real_calloc = dlsym(RTLD_NEXT, "calloc");
        resolving = 0;
    }
    atomic_fetch_add_explicit(&g_calls, 1, memory_order_relaxed);
    return real_calloc(a, b);
}

void *realloc(void *p, size_t n) {
    if (!real_realloc) real_realloc = dlsym(RTLD_NEXT, "realloc");
    atomic_fetch_add_explicit(&g_calls, 1, memory_order_relaxed);
    return real_realloc(p, n);
}

void free(void *p) {
    static void (*real_free)(void *);
    if (p >= (void *)g_early && p < (void *)(g_early + sizeof g_early)) return;
    if (!real_free) real_free = dlsym(RTLD_NEXT, "free");
    real_free(p);
}

static void *Writer(void *arg) {
    const char *path = arg;
    const struct timespec pause = {0, 100 * 1000 * 1000};
    for (;;) {
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.tmp", path);
        FILE *f = fopen(tmp, "w");
        if (f) {
            fprintf(f, "%lu\n", atomic_load(&g_calls));
            fclose(f);
            rename(tmp, path);
        }
        nanosleep(&pause, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void Start(void) {
    const char *path = getenv("MALLOC_COUNT_FILE");
    if (!path || !*path) return;
    static char copy[4000];
    strncpy(copy, path, sizeof copy - 1);
    pthread_t t;
    if (pthread_create(&t, NULL, Writer, copy) == 0) pthread_detach(t);
}
