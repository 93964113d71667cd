#!/usr/bin/env bash
# Installs what is missing, builds Talvik and runs every test: the layout check, the race check
# of the recording engine and of the background work under ThreadSanitizer, then the whole
# suite. Warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

clang-format --dry-run --Werror src/*.h src/*/*.h src/*.cpp src/*/*.cpp src/*/*/*.h src/*/*/*.cpp tests/*/*.h \
  tests/*/*.cpp tools/*.cpp tools/*.c bench/*.h bench/*.cpp

# What an earlier run left when it was killed. Every JACK server of the tests and the demo is
# named talvik-<pid>-..., after the process that owns it; one whose owner is gone is ended, and
# its semaphores removed. SIGTERM lets it give up its place in JACK's registry of servers, which
# has room for eight. Fixture clients and stand-in services end with their owner by themselves.
# Other runs' servers and other JACK servers are left alone.
owner_gone() {  # NAME: the server talvik-<pid>-... has no owner any more
  local owner=${1#talvik-}
  owner=${owner%%-*}
  [[ $owner =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null
}
orphans() {
  local pid name
  for pid in $(pgrep -f '^(/usr/bin/)?jackd -n talvik-[0-9]+-' || true); do
    name=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n '3p')
    if owner_gone "$name"; then echo "$pid"; fi
  done
}
stale=$(orphans)
if [ -n "$stale" ]; then
  kill -TERM $stale 2>/dev/null || true
  for _ in $(seq 50); do [ -z "$(orphans)" ] && break; sleep 0.1; done
  stale=$(orphans)
  [ -z "$stale" ] || kill -KILL $stale 2>/dev/null || true
fi
for semaphore in /dev/shm/jack_sem.*_talvik-*; do
  [ -e "$semaphore" ] || continue
  name=${semaphore#*_}
  if owner_gone "${name%%_*}"; then rm -f "$semaphore"; fi
done
# A server killed outright (by any run or program) keeps its place in the registry until a server
# of its name starts again: with no JACK server running at all, the registry is made anew by the
# next one; else the places of servers that are gone are freed, and a registry that stays full
# ends the run here, with a word on who holds it.
if pgrep -x jackd >/dev/null; then
  python3 scripts/free-jack-registry.py
else
  rm -f /dev/shm/jack-shm-registry
fi

export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=thread \
  -DTALVIK_BUILD_BENCH=OFF -DTALVIK_WERROR=ON >/dev/null
cmake --build build-tsan --target record_tests interruption_tests app_tests
# Two tests at a time: no test shares a server, a port or a folder with another.
(cd build-tsan && ctest -j2 --output-on-failure -R '^(record_tests|interruption_tests|background_tests)$')

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_WERROR=ON >/dev/null
cmake --build build
(cd build && ctest -j2 --output-on-failure)
