/*
 * Keeps one libpulse context alive on a threaded main loop and passes its events to the listener.
 * A context that fails or ends goes through lost_connection(), which drops it and sets a timer,
 * and also a folder watch when the server's socket is absent; whichever fires first clears both
 * and leads to a new try. The context, the timer and the watch are all handled under the main
 * loop's lock, which the loop's thread holds during callbacks and the constructor and destructor
 * take themselves.
 */
#include "app/watch/pulse_connection.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto first_retry = 500ms;
// Doubling gives waits of 0.5, 1, 2, 4, 8 and 16 s, then 30 s, since 32 s would be over this.
constexpr auto last_retry = std::chrono::milliseconds(30s);
constexpr auto retry_without_socket = std::chrono::milliseconds(5min);
// A server that accepts and soon drops the client does not reset the wait, or it would be tried
// every half second.
constexpr auto lasting_connection = 30s;

// Where a server of the user's own session listens, when libpulse is not told another place.
std::string socket_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Empty means there is no folder to watch, and only the timed tries go on.
    if (std::getenv("PULSE_SERVER") || !runtime || !*runtime) return {};
    return std::string(runtime) + "/pulse";
}

// libpulse calls plain functions with a pointer of ours: each hands the call on.
PulseConnection* connection_of(void* data) { return static_cast<PulseConnection*>(data); }

}  // namespace

PulseConnection::PulseConnection(Listener& listener)
    : listener_(listener), loop_(pa_threaded_mainloop_new()), retry_after_(first_retry) {
    pa_threaded_mainloop_set_name(loop_, "talvik-mic");
    // Held until the first connect is under way, so the loop's thread cannot call back into a
    // half-made connection.
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_start(loop_);
    connect_to_server();
    pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::~PulseConnection() {
    pa_threaded_mainloop_lock(loop_);
    drop_connection();
    stop_waiting();
    pa_threaded_mainloop_unlock(loop_);
    // Called without the lock: it waits for the loop's thread, which needs the lock to finish.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::connect_to_server() {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Talvik");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "talvik");
    context_ = pa_context_new_with_proplist(api(), "Talvik", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(
        context_, [](pa_context*, void* data) { connection_of(data)->context_changed(); }, this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
            connection_of(data)->listener_.changed(type, index);
        },
        this);
    // The flag keeps libpulse from starting a server of its own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        lost_connection();
    }
}

void PulseConnection::drop_connection() {
    if (!context_) return;
    // The callbacks go first, because disconnecting changes the state and would call
    // context_changed() again.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(std::exchange(context_, nullptr));
    // Comes also after a try that never became ready, so a listener must bear it without a
    // connected() before.
    listener_.disconnected();
}

void PulseConnection::lost_connection() {
    if (!context_) return;
    const auto lasted = std::chrono::steady_clock::now() - ready_at_;
    // A zero time means never ready; without this test the difference would count from the clock's
    // origin and could pass for a lasting connection.
    if (ready_at_ != std::chrono::steady_clock::time_point() && lasted > lasting_connection) {
        retry_after_ = first_retry;
    }
    ready_at_ = {};
    drop_connection();
    // Taken before the doubling, so the first loss waits 0.5 s and the next 1 s.
    auto wait = retry_after_;
    retry_after_ = std::min(retry_after_ * 2, last_retry);
    if (wait_for_socket()) wait = retry_without_socket;
    retry_in(wait);
}

void PulseConnection::retry_in(std::chrono::milliseconds wait) {
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when),
                   std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
    // Overwrites retry_, so an earlier timer must already have been freed by stop_waiting().
    retry_ = api()->time_new(
        api(), &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            connection_of(data)->retry();
        },
        this);
}

void PulseConnection::retry() {
    stop_waiting();
    connect_to_server();
}

// No socket yet: a change in its folder (or, while there is no such folder, in the runtime folder
// above it) wakes the connection; an inotify watch costs no wake-up meanwhile.
bool PulseConnection::wait_for_socket() {
    const std::string folder = socket_folder();
    // With the socket there, the failure has another cause and a folder change would tell nothing,
    // so the timed try is used.
    if (folder.empty() || ::access((folder + "/native").c_str(), F_OK) == 0) return false;
    // For "/run/user/1000/pulse" this falls back to "/run/user/1000". When the server creates its
    // folder there, the next failed try watches that folder itself.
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
            connection_of(data)->folder_changed();
        },
        this);
    return true;
}

void PulseConnection::stop_waiting() {
    if (retry_) api()->time_free(std::exchange(retry_, nullptr));
    // The event is freed before the descriptor it watches is closed. Each member is reset as it
    // goes, so calling this twice does no harm.
    if (folder_changed_) api()->io_free(std::exchange(folder_changed_, nullptr));
    if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

// A server that is only starting may not take a client yet: it is given a moment.
void PulseConnection::folder_changed() {
    // Closing the descriptor also discards the unread inotify event, which would otherwise keep
    // waking the loop.
    stop_waiting();
    retry_in(first_retry);
}

void PulseConnection::context_changed() {
    switch (pa_context_get_state(context_)) {
        case PA_CONTEXT_READY:
            ready_at_ = std::chrono::steady_clock::now();
            // Subscribed before the listener asks for its lists, so a change after the answers
            // still arrives as an event. The unref gives up only our handle; the request goes on.
            pa_operation_unref(
                pa_context_subscribe(context_,
                                     pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                            PA_SUBSCRIPTION_MASK_CLIENT),
                                     nullptr, nullptr));
            listener_.connected(context_);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // context_ is null after this, so nothing here may use it afterwards.
            lost_connection();
            break;
        default:
            break;
    }
}

}  // namespace app
