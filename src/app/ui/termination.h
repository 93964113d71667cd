#pragma once

// The session's end, a service manager or `kill` ask a program to end with SIGTERM (SIGHUP, SIGINT
// from a terminal). Talvik then ends as its "Beenden" does: through the event loop, so that the
// recorder closes the recording file with what was captured, and the next start offers it.

namespace app {

// From now on, those signals quit the running application.
void quit_on_termination_signals();

}  // namespace app
