"""The built program from its start to its first recorded audio, measured from outside: the time
until its window is on the screen, its CPU and its threads' wake-ups while it waits idle, and the
time from the click on "Aufzeichnen" until the recording file holds audio. Each program runs
alone, on a JACK server with 512-frame periods, several times in turn; the figures are medians,
and with a second program (an earlier build, say) also ratios of the first to the second.

    python3 bench/startup_idle.py IDLE_SECONDS TALVIK [BASELINE_TALVIK]

TONE_CLIENT names the JACK fixture client (build/tools/jack_tone_client)."""

import glob
import os
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import harness  # noqa: E402
from recording_session import cpu_seconds  # noqa: E402

ROUNDS = 3


def wake_ups(pid):
    """Context switches of all the threads of a process so far."""
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as lines:
                total += sum(int(line.split()[1]) for line in lines if "ctxt_switches" in line)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def first_window(session, name):
    """Polls more often than the harness does, for a start-up time worth comparing."""
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=session.env, capture_output=True, text=True).stdout.split()
        if found:
            return int(found[-1])
        time.sleep(0.01)


class Run(unittest.TestCase):
    def runTest(self):  # unittest wants one; the work is in measure()
        pass

    def measure(self, binary, idle_seconds):
        session = harness.Session(self)
        try:
            session.start_jack(period=512)
            started = time.monotonic()
            program = session.run_program(binary)
            window = first_window(session, "^Talvik$")
            to_window = time.monotonic() - started
            cpu, wakes = cpu_seconds(program.pid), wake_ups(program.pid)
            time.sleep(idle_seconds)
            idle_cpu = 100 * (cpu_seconds(program.pid) - cpu) / idle_seconds
            idle_wakes = (wake_ups(program.pid) - wakes) / idle_seconds
            session.focus(window)
            clicked = time.monotonic()
            session.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
            while session.wav_seconds() == 0:
                time.sleep(0.005)
            to_audio = time.monotonic() - clicked
            return {"window": to_window, "cpu": idle_cpu, "wakes": idle_wakes, "audio": to_audio}
        finally:
            session.close()


def main():
    idle_seconds = float(sys.argv[1])
    binaries = sys.argv[2:4]
    results = {binary: [] for binary in binaries}
    for _ in range(ROUNDS):
        for binary in binaries:
            results[binary].append(Run().measure(binary, idle_seconds))
    medians = {}
    for binary in binaries:
        medians[binary] = {key: statistics.median(run[key] for run in results[binary])
                           for key in results[binary][0]}
        m = medians[binary]
        print("%s (median of %d): window after %.3f s; idle %.0f s: CPU %.2f %% of a core, %.0f "
              "wake-ups/s; click to audio in the file %.3f s" % (
                  binary, ROUNDS, m["window"], idle_seconds, m["cpu"], m["wakes"], m["audio"]))
    if len(binaries) == 2:
        new, old = medians[binaries[0]], medians[binaries[1]]

        def ratio(key):
            """A program idle to the measure's resolution has no ratio: both print as 0."""
            return "%.2f" % (new[key] / old[key]) if old[key] else "n/a (%.2f and 0)" % new[key]
        print("ratios first/second: window %s, idle CPU %s, wake-ups %s, click to audio %s" % (
            ratio("window"), ratio("cpu"), ratio("wakes"), ratio("audio")))


if __name__ == "__main__":
    main()
