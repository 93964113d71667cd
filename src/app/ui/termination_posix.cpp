/*
 * Turns a termination signal into an ordinary quit: the handler writes one byte into a socket
 * pair, and a notifier on the other end wakes the event loop, which calls quit() outside the
 * signal context.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "app/ui/termination.h"

namespace app {

namespace {

// The handler may only write to a descriptor: the event loop reads it.
int signalled[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalled[0], &byte, 1);
}

}  // namespace

void quit_on_termination_signals() {
    // A second call finds the pair open and changes nothing.
    if (signalled[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalled) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalled[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalled[1], &byte, 1);
        QCoreApplication::quit();
    });
    // Installed last, so that the first signal already finds the pair and its reader.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace app
