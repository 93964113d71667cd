#pragma once

// The bookkeeping of the microphone watch on the PulseAudio protocol: which of the audio server's
// capture streams take from a microphone, from what the server tells of its sources, streams and
// clients. The answers come in any order and a stream's may need its client's first, so a stream
// waits for its client; a connection's end forgets everything it told.

#include <QString>
#include <cstdint>
#include <map>
#include <set>

namespace app {

class CaptureStreams {
public:
    // What the bookkeeping asks for and tells, on the connection's thread.
    class Listener {
    public:
        virtual void ask_about_client(uint32_t client) = 0;
        virtual void ask_about_stream(uint32_t stream) = 0;
        virtual void capture_started(uint32_t stream, const QString& program) = 0;
        virtual void capture_stopped(uint32_t stream) = 0;

    protected:
        ~Listener() = default;
    };

    struct Stream {
        uint32_t index = 0;
        uint32_t source = 0;  // `no_index` while the stream is not linked to one
        uint32_t client = 0;  // `no_index` where the server does not tell
        bool may_be_a_meeting_program = false;
        QString program;
    };
    static constexpr uint32_t no_index = UINT32_MAX;

    explicit CaptureStreams(Listener& listener) : listener_(listener) {}

    void source_seen(uint32_t source, bool monitor_of_an_output);
    void source_gone(uint32_t source) { monitors_.erase(source); }
    void stream_seen(const Stream& stream);
    void stream_gone(uint32_t stream) { set_capturing(stream, false, {}); }
    void client_seen(uint32_t client, bool talvik_itself);
    // PipeWire gives its number to a later client; a look-up that failed because the client went
    // leaves no stream waiting for it.
    void client_gone(uint32_t client);
    // The connection ended: every stream told as capturing stops.
    void forget_all();

private:
    void set_capturing(uint32_t stream, bool capturing, const QString& program);

    Listener& listener_;
    std::set<uint32_t> capturing_;      // the streams told as capturing
    std::set<uint32_t> monitors_;       // the sources that monitor an output
    std::map<uint32_t, bool> clients_;  // client → whether it is Talvik itself
    std::multimap<uint32_t, uint32_t> waiting_for_client_;  // client → streams that wait for it
};

}  // namespace app
