// Linux: the PulseAudio protocol (pulse_connection.h), so one subscription serves PulseAudio and
// PipeWire alike; the streams' bookkeeping is capture_streams.h. JACK tells no such thing.

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <QtGlobal>
#include <optional>

#include "app/watch/capture_streams.h"
#include "app/watch/microphone_watch.h"
#include "app/watch/pulse_connection.h"

namespace app {

namespace {

QString text_property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value ? QString::fromUtf8(value) : QString();
}

// A stream of one of the server's modules (they join their streams in a link group), of Talvik
// itself, or of a level meter (a peak-detecting stream) is no meeting program's.
bool may_be_a_meeting_program(const pa_source_output_info& stream) {
    if (stream.owner_module != PA_INVALID_INDEX) return false;
    if (pa_proplist_contains(stream.proplist, "node.link-group") == 1) return false;
    if (text_property(stream.proplist, PA_PROP_APPLICATION_PROCESS_ID) ==
        QString::number(getpid())) {
        return false;
    }
    return qstrcmp(stream.resample_method, "peaks") != 0 &&
           text_property(stream.proplist, "resample.peaks") != "true";
}

QString program_name(const pa_source_output_info& stream) {
    for (const char* key : {PA_PROP_APPLICATION_NAME, PA_PROP_APPLICATION_PROCESS_BINARY}) {
        const QString name = text_property(stream.proplist, key);
        if (!name.isEmpty()) return name;
    }
    return QString::fromUtf8(stream.name);
}

bool is_talvik(const pa_client_info& client) {
    const QString own = QString::number(getpid());
    return text_property(client.proplist, PA_PROP_APPLICATION_PROCESS_ID) == own ||
           text_property(client.proplist, "pipewire.sec.pid") == own;
}

// The server's news as questions about sources, streams and clients, whose answers go to the
// bookkeeping; what it tells reaches the receivers on this object's thread. Everything but the
// signals runs on the connection's main loop thread.
class PulseMicrophoneWatch final : public MicrophoneWatch,
                                   PulseConnection::Listener,
                                   CaptureStreams::Listener {
public:
    PulseMicrophoneWatch() : connection_(*this) {}
    // The connection goes first, and tells its end while the bookkeeping is still there.
    ~PulseMicrophoneWatch() override = default;

private:
    void connected(pa_context* context) override {
        context_ = context;
        // The sources first: a stream's answer must find its source's.
        ask_about_sources();
        ask_about_streams();
        report_following(true);
    }

    void disconnected() override {
        context_ = nullptr;
        streams_.forget_all();
        report_following(false);
        ++connection_number_;
    }

    void changed(pa_subscription_event_type_t type, uint32_t index) override {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed =
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (removed) {
                streams_.source_gone(index);
            } else {
                ask_about_sources(index);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
            if (removed) {
                streams_.stream_gone(index);
            } else {
                ask_about_streams(index);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT && removed) {
            streams_.client_gone(index);
        }
    }

    // Asks about one source or stream, or about all; a last call ends each answer.
    void ask_about_sources(std::optional<uint32_t> index = {}) {
        const pa_source_info_cb_t told = [](pa_context*, const pa_source_info* source, int last,
                                            void* data) {
            if (last != 0 || !source) return;
            watch_of(data)->streams_.source_seen(source->index,
                                                 source->monitor_of_sink != PA_INVALID_INDEX);
        };
        pa_operation_unref(index ? pa_context_get_source_info_by_index(context_, *index, told, this)
                                 : pa_context_get_source_info_list(context_, told, this));
    }

    void ask_about_streams(std::optional<uint32_t> index = {}) {
        const pa_source_output_info_cb_t told = [](pa_context*, const pa_source_output_info* stream,
                                                   int last, void* data) {
            if (last != 0 || !stream) return;
            watch_of(data)->streams_.stream_seen({stream->index, stream->source, stream->client,
                                                  may_be_a_meeting_program(*stream),
                                                  program_name(*stream)});
        };
        pa_operation_unref(index ? pa_context_get_source_output_info(context_, *index, told, this)
                                 : pa_context_get_source_output_info_list(context_, told, this));
    }

    void ask_about_stream(uint32_t stream) override { ask_about_streams(stream); }

    void ask_about_client(uint32_t client) override {
        pa_operation_unref(pa_context_get_client_info(
            context_, client,
            [](pa_context*, const pa_client_info* info, int last, void* data) {
                if (last == 0 && info)
                    watch_of(data)->streams_.client_seen(info->index, is_talvik(*info));
            },
            this));
    }

    void report_following(bool following) {
        if (following == following_) return;
        following_ = following;
        QMetaObject::invokeMethod(
            this, [this, following] { emit following_changed(following); }, Qt::QueuedConnection);
    }

    void capture_started(uint32_t stream, const QString& program) override {
        const quint64 id = key(stream);
        QMetaObject::invokeMethod(
            this, [this, id, program] { emit MicrophoneWatch::capture_started(id, program); },
            Qt::QueuedConnection);
    }

    void capture_stopped(uint32_t stream) override {
        const quint64 id = key(stream);
        QMetaObject::invokeMethod(
            this, [this, id] { emit MicrophoneWatch::capture_stopped(id); }, Qt::QueuedConnection);
    }

    // The server's index of a stream is its name for one connection only.
    quint64 key(uint32_t stream) const { return (connection_number_ << 32) | stream; }

    static PulseMicrophoneWatch* watch_of(void* data) {
        return static_cast<PulseMicrophoneWatch*>(data);
    }

    pa_context* context_ = nullptr;  // while connected
    quint64 connection_number_ = 0;
    bool following_ = false;
    CaptureStreams streams_{*this};
    PulseConnection connection_;  // last: it calls on everything above
};

}  // namespace

std::unique_ptr<MicrophoneWatch> watch_microphone() {
    return std::make_unique<PulseMicrophoneWatch>();
}

}  // namespace app
