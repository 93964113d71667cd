#!/usr/bin/env python3
"""Frees the places of JACK servers that are gone in JACK's registry of servers.

JACK keeps eight places, and gives one back only when its server ends cleanly or a server of
the same name starts again: every server killed outright (a crashed test run, another program's)
keeps its place for ever, and once all eight are taken no JACK server starts. For each place
whose server is gone, a server of that name starts, takes the place over and ends cleanly.
Prints what it freed; exits 1 with a word when the registry stays full."""

import os
import struct
import subprocess
import sys
import time

REGISTRY = "/dev/shm/jack-shm-registry"
MAGIC = b"KCAJ"
HEADER = 24  # magic, protocol, type, sizes
PLACES = 8
PLACE = 264  # the server's pid and its name of up to 256 bytes, aligned


def places():
    """(pid, name) of each place taken; a name as JACK keeps it, "jack-<uid>:<server>:"."""
    try:
        with open(REGISTRY, "rb") as registry:
            data = registry.read(HEADER + PLACES * PLACE)
    except FileNotFoundError:
        return []
    if len(data) < HEADER + PLACES * PLACE or data[:4] != MAGIC:
        return []
    taken = []
    for place in range(PLACES):
        offset = HEADER + place * PLACE
        (pid,) = struct.unpack_from("<i", data, offset)
        name = data[offset + 4:offset + PLACE].split(b"\0")[0].decode(errors="replace")
        if pid:
            taken.append((pid, name))
    return taken


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def server_of(name):
    """The name of the server that holds a place, where it is this user's, else None."""
    prefix = "jack-%d:" % os.getuid()
    if name.startswith(prefix) and name.endswith(":"):
        return name[len(prefix):-1]
    return None


def free(name):
    env = dict(os.environ, JACK_NO_AUDIO_RESERVATION="1")
    server = subprocess.Popen(["jackd", "-n", server_of(name), "--no-realtime", "-d", "dummy"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while (server.pid, name) not in places() and server.poll() is None:
        if time.monotonic() > deadline:
            break
        time.sleep(0.05)
    server.terminate()
    try:
        server.wait(20)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    for pid, name in places():
        if not alive(pid) and server_of(name):
            free(name)
            if all(taken_name != name for _, taken_name in places()):
                print("JACK: freed the place of the server %s, which is gone" % server_of(name))
    taken = places()
    if len(taken) >= PLACES:
        print("JACK's registry of servers is full, the JACK tests cannot start a server: %s. "
              "End one of them, or, with no JACK server running, remove %s."
              % (", ".join("%s (pid %d)" % (name, pid) for pid, name in taken), REGISTRY),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
