#pragma once

#include <functional>

namespace record {

// Told while long work runs how far it has come, as a fraction between 0 and 1. Returning false
// asks the work to stop: the user cancelled it.
using Progress = std::function<bool(double fraction)>;

}  // namespace record
