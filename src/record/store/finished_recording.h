#pragma once

// What a recording leaves on the disk when it is finished, for the export and the submission.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace record {

// A finished recording's files.
struct FinishedRecording {
    std::filesystem::path wav;                 // the complete WAV of the recording
    std::optional<std::filesystem::path> mp3;  // its MP3, when the live encode held
    // The keys of its earlier parts (PendingRecording::key), oldest first: each on the disk and
    // pending, to be submitted before this one.
    std::vector<std::string> earlier_parts;
};

// The stop found no captured audio at all: trying again cannot help.
class NothingCaptured : public talvik::Error {
public:
    NothingCaptured()
        : talvik::Error(
              "Es wurde kein Ton aufgenommen: Das Audiogerät hat keine Daten geliefert. Prüfen "
              "Sie, ob es eingerichtet ist.") {}
};

}  // namespace record
