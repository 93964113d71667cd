#!/bin/sh
# own-shm.sh COMMAND...: runs a test with a /dev/shm of its own, where the system allows it.
#
# JACK keeps what its servers and clients share in /dev/shm, and some of it under names that do
# not carry the server's: the socket on which a client hears from its server is named after the
# client alone, so the "PortAudio" or "Talvik Input" of one test's server and those of another's
# bind the same socket when they open at the same moment, and each server then talks to the other
# test's client (a device not found, or a graph whose clients never run). Its registry of servers
# has eight places for all of them. In a mount namespace of its own the test's servers and clients
# meet nobody else's, and what they leave goes with the test.
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private \
    sh -c 'mount -t tmpfs -o mode=1777,nosuid,nodev talvik-test-shm /dev/shm && exec "$@"' \
    own-shm "$@"
fi
exec "$@"
