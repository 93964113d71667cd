#!/usr/bin/env bash
# Runs a test program on a session bus of its own with a real Secret Service: gnome-keyring-daemon
# with an unlocked login collection, in a home folder of its own (exported as KEYRING_HOME), both
# ended with the program. With --no-keyring the bus has no keyring at all, and none can be
# started on demand.
#
#   keyring-session.sh [--no-keyring] PROGRAM [ARGUMENT...]
set -euo pipefail
here=$(dirname "$(realpath "$0")")

if [ "${1:-}" = "--no-keyring" ]; then
  shift
  exec dbus-run-session --config-file="$here/private-bus.conf" -- "$@"
fi

if [ -z "${KEYRING_INNER:-}" ]; then
  KEYRING_INNER=1 exec dbus-run-session -- bash "$0" "$@"
fi

KEYRING_HOME=$(mktemp -d /tmp/talvik-keyring-XXXXXX)
export KEYRING_HOME
# The login collection is made on the first start, protected by this password, and unlocked.
printf 'keyring-test-password' |
  HOME=$KEYRING_HOME XDG_DATA_HOME=$KEYRING_HOME/data \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$KEYRING_HOME"' EXIT
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep "boolean true" >/dev/null && break
  sleep 0.1
done
"$@"
