// Compiled into each program with the target its build was configured for.
#include "app/constants.h"

namespace app {

const char* const TRANSCRIBE_URL = TALVIK_TRANSCRIBE_URL;
const char* const EXTRA_CA_FILE = TALVIK_CA_FILE;

}  // namespace app
