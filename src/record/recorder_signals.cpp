// The recorder's events, told on the GUI thread as the signals they mean.

#include <variant>

#include "record/recorder.h"

namespace record {

namespace {

// The using-declaration brings the call operators of all the lambdas into one overload set.
// Without it the call would be ambiguous between the bases. An event type that no lambda takes
// does not compile.
template <typename... Tell>
struct Telling : Tell... {
    using Tell::operator()...;
};
// Lets Telling{...} deduce its bases from the lambdas, whose types have no names to write.
template <typename... Tell>
Telling(Tell...) -> Telling<Tell...>;

}  // namespace

void Recorder::tell(const RecorderEvent& event) {
    std::visit(Telling{
                   [this](const events::Started&) { emit state_changed(State::capturing); },
                   [this](const events::Ended&) { emit state_changed(State::idle); },
                   [this](const events::Failed& failed) {
                       // An interrupted recording stays for the stop, so only a failed start is
                       // told as idle, and before its reason.
                       if (!failed.interrupted) emit state_changed(State::idle);
                       emit capture_failed(QString::fromStdString(failed.reason),
                                           failed.interrupted);
                   },
                   [this](const events::DeviceAway&) { emit state_changed(State::waiting); },
                   [this](const events::DeviceBack& back) {
                       // The state goes first: whoever handles device_back() has already been told
                       // that the capture runs again.
                       emit state_changed(State::capturing);
                       emit device_back(back.gap_seconds);
                   },
                   [this](const events::AudioLost& lost) { emit audio_dropped(lost.seconds); },
                   [this](const events::FileFailed& failed) {
                       emit recording_file_failed(QString::fromStdString(failed.reason));
                   },
                   [this](const events::RoomMeasured& room) { emit room_measured(room.seconds); },
                   [this](const events::PartBegun& begun) { emit part_begun(begun.part); },
               },
               event);
}

}  // namespace record
