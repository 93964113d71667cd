#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace talvik {

// A failure the user has to be told about. The message is German, UTF-8, and complete enough to
// stand in a message box on its own; what a library or another program said of it in its own
// words goes below, under "Technische Angaben:", for whoever helps the user.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, const std::string& details = {});
    const std::string& message() const { return message_; }
    const std::string& details() const { return details_; }

private:
    std::string message_;
    std::string details_;
};

// `what` failed (a German sentence) for the system's error `error`, an errno value: what that
// means to the user follows, the system's own words go below.
Error system_error(const std::string& what, int error);
Error system_error(const std::string& what, const std::error_code& error);

}  // namespace talvik
