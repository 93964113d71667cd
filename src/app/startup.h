#pragma once

#include <string>

namespace app {

// The full path of the exported recording; set once at start-up.
extern std::string file_path;

// The program: checks for the capture device, shows the recorder window and runs the event loop.
int run_app(int argc, char** argv);

}  // namespace app
