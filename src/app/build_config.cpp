// Compiled into each program with the target its build was configured for.
#include <cstdlib>

#include "app/constants.h"

namespace app {

#ifdef TALVIK_TRANSCRIBE_URL_VARIABLE
// Black-box test builds only: the stand-in service listens on a port chosen when the test runs,
// and the test hands its address over in this variable. The product never reads it.
const char* const TRANSCRIBE_URL = std::getenv(TALVIK_TRANSCRIBE_URL_VARIABLE)
                                       ? std::getenv(TALVIK_TRANSCRIBE_URL_VARIABLE)
                                       : TALVIK_TRANSCRIBE_URL;
#else
const char* const TRANSCRIBE_URL = TALVIK_TRANSCRIBE_URL;
#endif
const char* const EXTRA_CA_FILE = TALVIK_CA_FILE;
const int COUNTDOWN_SECONDS = TALVIK_COUNTDOWN_SECONDS;

}  // namespace app
