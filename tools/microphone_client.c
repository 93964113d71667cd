/* A program that captures from the desktop's audio server, as a meeting program does when its call
 * starts: a record stream through libpulse on the default source (or, with --source, on the one
 * named; with --peak, a level meter's peak-detect stream) under the application name it is
 * given. Prints "ready" once the stream captures and ends on SIGTERM or
 * when its standard input closes.
 *
 *   microphone_client NAME [--source SOURCE] [--peak]
 */
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* device = NULL;
static pa_stream_flags_t flags = PA_STREAM_NOFLAGS;

static void on_read(pa_stream* stream, size_t bytes, void* data) {
    (void)bytes;
    (void)data;
    const void* samples;
    size_t length;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &samples, &length) == 0) {
        if (length == 0) break;
        pa_stream_drop(stream);
    }
}

static void on_stream_state(pa_stream* stream, void* data) {
    pa_mainloop_api* api = data;
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            printf("ready\n");
            fflush(stdout);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            api->quit(api, 1);
            break;
        default:
            break;
    }
}

static void on_context_state(pa_context* context, void* data) {
    pa_mainloop_api* api = data;
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            const pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, 48000, 1};
            pa_stream* stream = pa_stream_new(context, "Mikrofon", &spec, NULL);
            pa_stream_set_state_callback(stream, on_stream_state, api);
            pa_stream_set_read_callback(stream, on_read, NULL);
            if (pa_stream_connect_record(stream, device, NULL, flags) < 0) api->quit(api, 1);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            api->quit(api, 1);
            break;
        default:
            break;
    }
}

static void on_signal(pa_mainloop_api* api, pa_signal_event* event, int signal, void* data) {
    (void)event;
    (void)signal;
    (void)data;
    api->quit(api, 0);
}

static void on_input(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t what,
                     void* data) {
    (void)event;
    (void)what;
    (void)data;
    char buffer[64];
    if (read(fd, buffer, sizeof buffer) <= 0) api->quit(api, 0);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s NAME [--source SOURCE] [--peak]\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--source") == 0 && i + 1 < argc) device = argv[++i];
        if (strcmp(argv[i], "--peak") == 0) flags |= PA_STREAM_PEAK_DETECT;
    }
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    pa_signal_init(api);
    pa_signal_new(SIGTERM, on_signal, NULL);
    api->io_new(api, STDIN_FILENO, PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP, on_input, NULL);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, argv[1]);
    pa_context* context = pa_context_new_with_proplist(api, argv[1], properties);
    pa_context_set_state_callback(context, on_context_state, api);
    if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) return 1;
    int status = 1;
    pa_mainloop_run(loop, &status);
    return status;
}
