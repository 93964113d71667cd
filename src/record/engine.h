#pragma once

// The recording engine as the program's other half sees it: the recorder and its news
// (recorder.h), the device it records and the sources on it (device.h, audio_library.h,
// capture_stream.h), the levels it measures (levels.h) and where an audio server's device shows
// on this system (os.h). app/ includes this and store.h, never a file behind them: the engine's
// folders may change inside without app noticing.

#include "record/capture/audio_library.h"
#include "record/capture/capture_stream.h"
#include "record/capture/device.h"
#include "record/platform/os.h"
#include "record/recorder.h"
#include "record/recording/levels.h"
