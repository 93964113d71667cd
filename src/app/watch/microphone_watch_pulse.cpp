// Linux: the PulseAudio protocol, which PulseAudio and PipeWire (through pipewire-pulse) both
// speak, so one subscription serves either desktop. JACK tells no such thing.

#include <pulse/pulseaudio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/watch/microphone_watch.h"

namespace app {

namespace {

using namespace std::chrono_literals;

// After a failed or lost connection the next try waits twice as long as the one before, up to
// the last; a connection that lasted starts again from the first. Without the server's socket
// the watch waits for its folder to change instead, and tries only seldom besides.
constexpr auto first_retry = 500ms;
constexpr auto last_retry = std::chrono::milliseconds(30s);
constexpr auto retry_without_socket = std::chrono::milliseconds(5min);
constexpr auto lasting_connection = 30s;

// Where a server of the user's own session listens, when libpulse is not told another place.
std::string socket_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (std::getenv("PULSE_SERVER") || !runtime || !*runtime) return {};
    return std::string(runtime) + "/pulse";
}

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

// libpulse calls plain functions with a pointer of ours: each hands the call on to the watch.
class PulseMicrophoneWatch;
PulseMicrophoneWatch* watch_of(void* data);

class PulseMicrophoneWatch : public MicrophoneWatch {
public:
    PulseMicrophoneWatch() : loop_(pa_threaded_mainloop_new()) {
        pa_threaded_mainloop_set_name(loop_, "talvik-mic");
        pa_threaded_mainloop_lock(loop_);
        pa_threaded_mainloop_start(loop_);
        connect_to_server();
        pa_threaded_mainloop_unlock(loop_);
    }

    ~PulseMicrophoneWatch() override {
        pa_threaded_mainloop_lock(loop_);
        drop_connection();
        stop_waiting();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

private:
    // Everything below runs on the main loop's thread, or under its lock; what the watch tells
    // reaches the receivers on this object's thread.
    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }

    void connect_to_server() {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Talvik");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "talvik");
        context_ = pa_context_new_with_proplist(api(), "Talvik", properties);
        pa_proplist_free(properties);
        pa_context_set_state_callback(
            context_, [](pa_context*, void* data) { watch_of(data)->context_changed(); }, this);
        pa_context_set_subscribe_callback(
            context_,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
                watch_of(data)->changed(type, index);
            },
            this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lost_connection();
        }
    }

    void drop_connection() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(std::exchange(context_, nullptr));
        for (const quint32 stream : capturing_) report_stopped(stream);
        capturing_.clear();
        monitors_.clear();
        clients_.clear();
        waiting_for_client_.clear();
        report_following(false);
        ++connection_;
    }

    // Told by the state's change, and by a connect that failed at once: once is enough.
    void lost_connection() {
        if (!context_) return;
        const auto lasted = std::chrono::steady_clock::now() - ready_at_;
        if (ready_at_ != std::chrono::steady_clock::time_point() && lasted > lasting_connection) {
            retry_after_ = first_retry;
        }
        ready_at_ = {};
        drop_connection();
        auto wait = retry_after_;
        retry_after_ = std::min(retry_after_ * 2, last_retry);
        if (wait_for_socket()) wait = retry_without_socket;
        retry_in(wait);
    }

    void retry_in(std::chrono::milliseconds wait) {
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when),
                       std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
        retry_ = api()->time_new(
            api(), &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                watch_of(data)->retry();
            },
            this);
    }

    void retry() {
        stop_waiting();
        connect_to_server();
    }

    // No socket yet: a change in its folder (or, while there is no such folder, in the runtime
    // folder above it) wakes the watch; an inotify watch costs no wake-up meanwhile.
    bool wait_for_socket() {
        const std::string folder = socket_folder();
        if (folder.empty() || ::access((folder + "/native").c_str(), F_OK) == 0) return false;
        const std::string watched =
            ::access(folder.c_str(), F_OK) == 0 ? folder : folder.substr(0, folder.rfind('/'));
        folder_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (folder_fd_ < 0) return false;
        if (::inotify_add_watch(folder_fd_, watched.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            stop_waiting();
            return false;
        }
        // The socket may have come between the look and the watch.
        if (::access((folder + "/native").c_str(), F_OK) == 0) {
            stop_waiting();
            return false;
        }
        folder_changed_ = api()->io_new(
            api(), folder_fd_, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
                watch_of(data)->folder_changed();
            },
            this);
        return true;
    }

    void stop_waiting() {
        if (retry_) api()->time_free(std::exchange(retry_, nullptr));
        if (folder_changed_) api()->io_free(std::exchange(folder_changed_, nullptr));
        if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
    }

    // A server that is only starting may not take a client yet: it is given a moment.
    void folder_changed() {
        stop_waiting();
        retry_in(first_retry);
    }

    void context_changed() {
        switch (pa_context_get_state(context_)) {
            case PA_CONTEXT_READY:
                ready_at_ = std::chrono::steady_clock::now();
                pa_operation_unref(
                    pa_context_subscribe(context_,
                                         pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                                PA_SUBSCRIPTION_MASK_CLIENT),
                                         nullptr, nullptr));
                // The sources first: a stream's answer must find its source's.
                ask_about_sources();
                ask_about_streams();
                report_following(true);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                lost_connection();
                break;
            default:
                break;
        }
    }

    void changed(pa_subscription_event_type_t type, uint32_t index) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed =
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            if (removed) {
                monitors_.erase(index);
            } else {
                ask_about_sources(index);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
            if (removed) {
                set_capturing(index, false, {});
            } else {
                ask_about_streams(index);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT && removed) {
            // PipeWire gives its number to a later client; a lookup that failed because the
            // client went leaves no stream waiting for it.
            clients_.erase(index);
            waiting_for_client_.erase(index);
        }
    }

    // Asks about one source or stream, or about all; a last call ends each answer.
    void ask_about_sources(std::optional<uint32_t> index = {}) {
        const pa_source_info_cb_t told = [](pa_context*, const pa_source_info* source, int last,
                                            void* data) {
            if (last == 0 && source) watch_of(data)->follow(*source);
        };
        pa_operation_unref(index ? pa_context_get_source_info_by_index(context_, *index, told, this)
                                 : pa_context_get_source_info_list(context_, told, this));
    }

    void ask_about_streams(std::optional<uint32_t> index = {}) {
        const pa_source_output_info_cb_t told = [](pa_context*, const pa_source_output_info* stream,
                                                   int last, void* data) {
            if (last == 0 && stream) watch_of(data)->follow(*stream);
        };
        pa_operation_unref(index ? pa_context_get_source_output_info(context_, *index, told, this)
                                 : pa_context_get_source_output_info_list(context_, told, this));
    }

    void follow(const pa_source_info& source) {
        if (source.monitor_of_sink != PA_INVALID_INDEX) {
            monitors_.insert(source.index);
        } else {
            monitors_.erase(source.index);
        }
    }

    void follow(const pa_source_output_info& stream) {
        // A stream not yet linked to a source captures nothing so far.
        bool capturing = may_be_a_meeting_program(stream) && stream.source != PA_INVALID_INDEX &&
                         monitors_.count(stream.source) == 0;
        if (capturing && stream.client != PA_INVALID_INDEX) {
            // PipeWire keeps the process id on the stream's client, not on the stream: Talvik's
            // own capture through ALSA is known only by its client.
            const auto client = clients_.find(stream.client);
            if (client == clients_.end()) {
                ask_about_client(stream.client, stream.index);
                return;
            }
            capturing = !client->second;
        }
        set_capturing(stream.index, capturing, program_name(stream));
    }

    // Whether each client is Talvik itself; a stream waits for its client's answer.
    void ask_about_client(uint32_t client, uint32_t stream) {
        const bool asked = waiting_for_client_.count(client) != 0;
        waiting_for_client_.emplace(client, stream);
        if (asked) return;
        pa_operation_unref(pa_context_get_client_info(
            context_, client,
            [](pa_context*, const pa_client_info* info, int last, void* data) {
                if (last == 0 && info) watch_of(data)->follow(*info);
            },
            this));
    }

    void follow(const pa_client_info& client) {
        const QString own = QString::number(getpid());
        clients_[client.index] =
            text_property(client.proplist, PA_PROP_APPLICATION_PROCESS_ID) == own ||
            text_property(client.proplist, "pipewire.sec.pid") == own;
        const auto [first, end] = waiting_for_client_.equal_range(client.index);
        std::vector<uint32_t> streams;
        for (auto it = first; it != end; ++it) streams.push_back(it->second);
        waiting_for_client_.erase(client.index);
        for (const uint32_t stream : streams) ask_about_streams(stream);
    }

    void report_following(bool following) {
        if (following == following_) return;
        following_ = following;
        QMetaObject::invokeMethod(
            this, [this, following] { emit following_changed(following); }, Qt::QueuedConnection);
    }

    void set_capturing(quint32 stream, bool capturing, const QString& program) {
        if (capturing && capturing_.insert(stream).second) {
            const quint64 id = key(stream);
            QMetaObject::invokeMethod(
                this, [this, id, program] { emit capture_started(id, program); },
                Qt::QueuedConnection);
        } else if (!capturing && capturing_.erase(stream) != 0) {
            report_stopped(stream);
        }
    }

    void report_stopped(quint32 stream) {
        const quint64 id = key(stream);
        QMetaObject::invokeMethod(
            this, [this, id] { emit capture_stopped(id); }, Qt::QueuedConnection);
    }

    // The server's index of a stream is its name for one connection only.
    quint64 key(quint32 stream) const { return (connection_ << 32) | stream; }

    pa_threaded_mainloop* const loop_;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    int folder_fd_ = -1;
    pa_io_event* folder_changed_ = nullptr;
    std::chrono::milliseconds retry_after_ = first_retry;
    std::chrono::steady_clock::time_point ready_at_;
    quint64 connection_ = 0;
    std::set<quint32> capturing_;      // the streams reported as capturing
    std::set<quint32> monitors_;       // the sources that are an output's monitor
    std::map<quint32, bool> clients_;  // client → whether it is Talvik itself
    std::multimap<quint32, quint32> waiting_for_client_;  // client → streams that wait for it
    bool following_ = false;
};

PulseMicrophoneWatch* watch_of(void* data) { return static_cast<PulseMicrophoneWatch*>(data); }

}  // namespace

std::unique_ptr<MicrophoneWatch> watch_microphone() {
    return std::make_unique<PulseMicrophoneWatch>();
}

}  // namespace app
