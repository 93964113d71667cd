/*
 * Decides which streams take from a microphone and tells the listener only when that changes. A
 * stream that passes the checks on its program and source is then judged by its client. If that
 * client is unknown, the stream is parked and the client asked about; client_seen() has the parked
 * streams asked about again, so that stream_seen() can decide with the answer at hand.
 */
#include "app/watch/capture_streams.h"

#include <vector>

namespace app {

void CaptureStreams::source_seen(uint32_t source, bool monitor_of_an_output) {
    if (monitor_of_an_output) {
        monitors_.insert(source);
    } else {
        monitors_.erase(source);
    }
}

void CaptureStreams::stream_seen(const Stream& stream) {
    // A stream not yet linked to a source captures nothing so far.
    bool capturing = stream.may_be_a_meeting_program && stream.source != no_index &&
                     monitors_.count(stream.source) == 0;
    if (capturing && stream.client != no_index) {
        // PipeWire keeps the process id on the stream's client, not on the stream: Talvik's own
        // capture through ALSA is known only by its client.
        const auto client = clients_.find(stream.client);
        if (client == clients_.end()) {
            // Read before the stream joins the queue: if streams 5 and 8 both wait for client 3,
            // only the first one asks.
            const bool asked = waiting_for_client_.count(stream.client) != 0;
            waiting_for_client_.emplace(stream.client, stream.index);
            if (!asked) listener_.ask_about_client(stream.client);
            return;
        }
        capturing = !client->second;
    }
    set_capturing(stream.index, capturing, stream.program);
}

void CaptureStreams::client_seen(uint32_t client, bool talvik_itself) {
    clients_[client] = talvik_itself;
    const auto [first, end] = waiting_for_client_.equal_range(client);
    // Copied and erased before the listener is called, so a stream reported during the call cannot
    // disturb the iteration.
    std::vector<uint32_t> streams;
    for (auto it = first; it != end; ++it) streams.push_back(it->second);
    waiting_for_client_.erase(client);
    for (const uint32_t stream : streams) listener_.ask_about_stream(stream);
}

void CaptureStreams::client_gone(uint32_t client) {
    clients_.erase(client);
    waiting_for_client_.erase(client);
}

void CaptureStreams::forget_all() {
    // The listener must not change capturing_ from within this call, as the loop still walks it.
    for (const uint32_t stream : capturing_) listener_.capture_stopped(stream);
    capturing_.clear();
    monitors_.clear();
    clients_.clear();
    waiting_for_client_.clear();
}

void CaptureStreams::set_capturing(uint32_t stream, bool capturing, const QString& program) {
    // The results of insert and erase keep repeats silent: a stream seen twice as capturing starts
    // once.
    if (capturing && capturing_.insert(stream).second) {
        listener_.capture_started(stream, program);
    } else if (!capturing && capturing_.erase(stream) != 0) {
        listener_.capture_stopped(stream);
    }
}

}  // namespace app
