#!/usr/bin/env bash
# Installs what is missing, builds Talvik and runs every test: the layout check, the race check
# of the recording engine and of the background work under ThreadSanitizer, then the whole
# suite. Warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

clang-format --dry-run --Werror src/*.h src/*/*.h src/*.cpp src/*/*.cpp tests/*/*.h \
  tests/*/*.cpp tools/*.cpp bench/*.h bench/*.cpp

# What an earlier run left when it was killed: its JACK servers (all named talvik-...), their
# fixture clients and stand-in services. A JACK server of the same name then fails to start.
pkill -KILL -f '^(/usr/bin/)?jackd -n talvik-' || true
pkill -KILL -f '(jack_tone_client|stub_service) ' || true
# JACK reclaims a dead server's registration only for a server of the same name; the semaphores
# of the tests' own servers are removed here. Other JACK servers' files are left alone.
rm -f /dev/shm/jack_sem.*_talvik-*

export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=thread \
  -DTALVIK_BUILD_BENCH=OFF -DTALVIK_WERROR=ON >/dev/null
cmake --build build-tsan --target record_tests interruption_tests app_tests
(cd build-tsan && ctest --output-on-failure -R '^(record_tests|interruption_tests|background_tests)$')

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_WERROR=ON >/dev/null
cmake --build build
(cd build && ctest --output-on-failure)
