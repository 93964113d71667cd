// Times every JACK process cycle of the program it is preloaded into (LD_PRELOAD), as a measuring
// tool would: at exit it writes the number of cycles, how many took longer than a millisecond and
// the longest, in milliseconds, to the file that CALLBACK_TIMING names.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <jack/jack.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static JackProcessCallback program_callback;
static void* program_argument;
static atomic_llong cycles, over_a_millisecond, longest_ns;

static long long now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int timed_process(jack_nframes_t frames, void* unused) {
    (void)unused;
    const long long start = now_ns();
    const int result = program_callback(frames, program_argument);
    const long long took = now_ns() - start;
    ++cycles;
    if (took > 1000000) ++over_a_millisecond;
    long long longest = longest_ns;
    while (took > longest && !atomic_compare_exchange_weak(&longest_ns, &longest, took)) {
    }
    return result;
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* argument) {
    int (*set)(jack_client_t*, JackProcessCallback, void*) = (int (*)(
        jack_client_t*, JackProcessCallback, void*))dlsym(RTLD_NEXT, "jack_set_process_callback");
    program_callback = callback;
    program_argument = argument;
    return set(client, timed_process, NULL);
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("CALLBACK_TIMING");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out == NULL) return;
    fprintf(out, "%lld %lld %.3f\n", (long long)cycles, (long long)over_a_millisecond,
            longest_ns / 1e6);
    fclose(out);
}
