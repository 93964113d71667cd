#pragma once

// What the engine keeps on the disk, as the program's other half sees it: the data folder
// (data_folder.h), the recordings the service has not accepted (pending.h), what a finished
// recording left (finished_recording.h), its export (export.h) and the progress of long work
// (progress.h). See engine.h.

#include "record/store/data_folder.h"
#include "record/store/export.h"
#include "record/store/finished_recording.h"
#include "record/store/pending.h"
#include "record/store/progress.h"
