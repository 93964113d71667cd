"""What a recording costs the machine, side by side on one JACK server: the built program, an
earlier build and ffmpeg's own JACK capture to MP3, each recording the same stereo device for the
same time, one after the other and in turns, so that a busy moment of the machine hits them all.
Printed: each one's CPU (Talvik's process and its ffmpeg), and the ratios to ffmpeg alone.

    python3 bench/recording_cost.py SECONDS ROUNDS TALVIK [BASELINE_TALVIK]

TONE_CLIENT names the JACK fixture client (build/tools/jack_tone_client)."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import harness  # noqa: E402
from recording_session import children_named  # noqa: E402

# The period of the JACK server that the cost was measured at before.
PERIOD = 512


class Cost(unittest.TestCase):
    def runTest(self):  # unittest wants one; the work is in main()
        pass


def forget_recordings(session):
    """A fresh start for the next program: no recording of the last one is offered."""
    for folder in (os.path.join(session.home, "Documents", "Talvik"),
                   os.path.join(session.home, ".local", "share", "Talvik")):
        shutil.rmtree(folder, ignore_errors=True)


def run_seconds(pid):
    """The time the process's threads have run, to the nanosecond (the scheduler's own count,
    not the ticks of /proc/PID/stat, which are too coarse for a fraction of a percent)."""
    total = 0
    for thread in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, thread)) as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def measure(pids, seconds):
    """The CPU the processes use in `seconds`, in % of a core, each."""
    before = [run_seconds(pid) for pid in pids]
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    return [100 * (run_seconds(pid) - was) / elapsed for pid, was in zip(pids, before)]


def talvik_cost(session, binary, seconds):
    """The program's own CPU and its live encoder's, while it records."""
    forget_recordings(session)
    program, window = session.start_recording(binary)
    try:
        session.wait_for_recorded(3)  # the stream, the file and the encoder run
        encoders = children_named(program.pid, "ffmpeg")
        own, *encoding = measure([program.pid] + encoders, seconds)
        return own, sum(encoding)
    finally:
        program.terminate()
        program.wait(30)


def ffmpeg_cost(session, seconds):
    """ffmpeg capturing the device from JACK and encoding it to MP3 itself."""
    output = os.path.join(session.home, "ffmpeg.mp3")
    ffmpeg = session.start(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f",
                            "jack", "-channels", "2", "-i", "bench-ffmpeg", "-y", "-f", "mp3",
                            output], env=session.env)
    try:
        harness.wait_for(lambda: "bench-ffmpeg:input_2" in subprocess.run(
            ["jack_lsp"], env=session.env, capture_output=True, text=True).stdout,
            "ffmpeg's JACK ports", session.test)
        for channel in (1, 2):
            subprocess.run(["jack_connect", "Talvik Input:out_%d" % channel,
                            "bench-ffmpeg:input_%d" % channel], env=session.env, check=True)
        harness.wait_for(lambda: os.path.exists(output) and os.path.getsize(output) > 16000,
                         "ffmpeg's first second", session.test)
        return measure([ffmpeg.pid], seconds)[0]
    finally:
        ffmpeg.terminate()
        ffmpeg.wait(30)


def main():
    seconds, rounds = float(sys.argv[1]), int(sys.argv[2])
    programs = sys.argv[3:5]
    session = harness.Session(Cost())
    costs = {name: [] for name in programs + ["ffmpeg"]}
    try:
        session.start_jack(period=PERIOD)
        for _ in range(rounds):
            for binary in programs:
                costs[binary].append(talvik_cost(session, binary, seconds))
            costs["ffmpeg"].append(ffmpeg_cost(session, seconds))
    finally:
        session.close()
    print("Recording a stereo JACK device (period %d) for %.0f s, %d rounds in turns:" % (
        PERIOD, seconds, rounds))
    for round_number in range(rounds):
        bare = costs["ffmpeg"][round_number]
        line = ["ffmpeg -f jack %.2f %%" % bare]
        for binary in programs:
            own, encoder = costs[binary][round_number]
            line.append("%s %.2f %% + its ffmpeg %.2f %% = %.2f of ffmpeg's" % (
                binary, own, encoder, (own + encoder) / bare))
        print("  round %d: %s" % (round_number + 1, "; ".join(line)))
    if len(programs) == 2:
        new, old = ([sum(own + encoder for own, encoder in costs[b]) for b in programs])
        new_own, old_own = ([sum(own for own, _ in costs[b]) for b in programs])
        print("ratios first/second: all %.2f, the program's own process %.2f" % (
            new / old, new_own / old_own))


if __name__ == "__main__":
    main()
