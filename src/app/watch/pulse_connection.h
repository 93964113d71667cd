#pragma once

// A connection to the desktop's audio server over the PulseAudio protocol, which PulseAudio and
// PipeWire (through pipewire-pulse) both speak, kept up on a main loop thread of its own: a
// missing server costs nothing, and after the server restarted the connection comes back by
// itself. After a failed or lost connection the next try waits twice as long as the one before,
// up to the last; a connection that lasted starts again from the first. Without the server's
// socket it waits for the socket's folder to change instead, and tries only seldom besides.

#include <pulse/pulseaudio.h>

#include <chrono>

namespace app {

class PulseConnection {
public:
    // Told on the main loop's thread, with its lock held.
    class Listener {
    public:
        // Ready, and subscribed to the changes of the sources, their streams and the clients.
        virtual void connected(pa_context* context) = 0;
        // Before the next try: what the connection told is no longer so.
        virtual void disconnected() = 0;
        virtual void changed(pa_subscription_event_type_t type, uint32_t index) = 0;

    protected:
        ~Listener() = default;
    };

    // Connects in the background.
    explicit PulseConnection(Listener& listener);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

private:
    pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }
    void connect_to_server();
    void drop_connection();
    // Told by the state's change, and by a connect that failed at once: once is enough.
    void lost_connection();
    void retry_in(std::chrono::milliseconds wait);
    void retry();
    bool wait_for_socket();
    void stop_waiting();
    void folder_changed();
    void context_changed();

    Listener& listener_;
    pa_threaded_mainloop* const loop_;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    int folder_fd_ = -1;
    pa_io_event* folder_changed_ = nullptr;
    std::chrono::milliseconds retry_after_;
    std::chrono::steady_clock::time_point ready_at_;
};

}  // namespace app
