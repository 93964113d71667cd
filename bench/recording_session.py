"""The built program recording a stereo device for a while, measured from outside: its own CPU
time and its ffmpeg's while it records, and the time from the click on "Aufnahme beenden" to the
credentials dialog. With a second program (an earlier build, say) both record side by side on
the same machine, each with its own X server, JACK server and home, and the figures are given as
ratios of the first to the second.

    python3 bench/recording_session.py MINUTES TALVIK [BASELINE_TALVIK]

A program named with "+desktop" (build-release/talvik+desktop) records on a desktop with a
notification server and a tray, each on a private session bus: beside the same program without,
the ratio is the cost of its notifications and tray icon.

TONE_CLIENT names the JACK fixture client (build/tools/jack_tone_client)."""

import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import harness  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of one process, in seconds; 0 once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (FileNotFoundError, ProcessLookupError):
        return 0.0


def children_named(pid, name):
    found = subprocess.run(["pgrep", "-P", str(pid), "-x", name], capture_output=True, text=True)
    return [int(child) for child in found.stdout.split()]


class Run(unittest.TestCase):
    """One program's recording: set up, measured, and ended."""

    def __init__(self, binary, minutes, number):
        super().__init__()
        self.binary, self.desktop = binary.split("+desktop")[0], binary.endswith("+desktop")
        self.name, self.minutes, self.number, self.result = binary, minutes, number, None

    def runTest(self):  # unittest wants one; the work is in measure()
        pass

    def measure(self):
        session = harness.Session(self)
        # Two runs side by side: a JACK server each.
        session.env["JACK_DEFAULT_SERVER"] += "-%d" % self.number
        try:
            session.start_jack()
            if self.desktop:
                session.start_desktop()
            program, window = session.start_recording(self.binary)
            session.wait_for_recorded(5)  # the warm-up: the stream, the file and the encoder run
            encoders = children_named(program.pid, "ffmpeg")
            started = time.monotonic()
            program_before = cpu_seconds(program.pid)
            encoder_before = sum(cpu_seconds(pid) for pid in encoders)
            time.sleep(self.minutes * 60)
            elapsed = time.monotonic() - started
            program_cpu = cpu_seconds(program.pid) - program_before
            encoder_cpu = sum(cpu_seconds(pid) for pid in encoders) - encoder_before
            session.focus(window)
            clicked = time.monotonic()
            session.stop_recording(window)
            session.wait_for_window("^Anmeldung$", timeout=120)
            stop = time.monotonic() - clicked
            self.result = {"program": 100 * program_cpu / elapsed,
                           "ffmpeg": 100 * encoder_cpu / elapsed, "stop": stop}
        finally:
            session.close()


def main():
    minutes = float(sys.argv[1])
    runs = [Run(binary, minutes, number) for number, binary in enumerate(sys.argv[2:4])]
    threads = [threading.Thread(target=run.measure) for run in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for run in runs:
        if run.result is None:
            sys.exit("%s: the measurement failed" % run.name)
        print("%s, %.0f min: CPU %.2f %% of a core, its ffmpeg %.2f %%; stop to the credentials "
              "dialog %.3f s" % (run.name, minutes, run.result["program"], run.result["ffmpeg"],
                                 run.result["stop"]))
    if len(runs) == 2:
        new, old = runs[0].result, runs[1].result
        print("ratios first/second: CPU %.2f, ffmpeg %.2f, stop %.2f" % (
            new["program"] / old["program"], new["ffmpeg"] / old["ffmpeg"],
            new["stop"] / old["stop"]))


if __name__ == "__main__":
    main()
