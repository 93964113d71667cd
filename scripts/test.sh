#!/usr/bin/env bash
# Installs what is missing, builds Talvik and runs every test: the race check of the recording
# engine under ThreadSanitizer first, then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# JACK registers every server in /dev/shm and reclaims a dead server's entry only for a server
# of the same name; entries of servers that were killed would otherwise pile up.
if ! pgrep -x jackd >/dev/null; then rm -rf /dev/shm/jack-* /dev/shm/jack_*; fi

export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=thread \
  -DTALVIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target record_tests interruption_tests
(cd build-tsan && ctest --output-on-failure -R '^(record_tests|interruption_tests)$')

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest --output-on-failure)
