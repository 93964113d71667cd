#pragma once

#include <stdexcept>
#include <string>

namespace talvik {

// A failure the user has to be told about. The message is German, UTF-8, and complete enough to
// stand in a message box on its own.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace talvik
