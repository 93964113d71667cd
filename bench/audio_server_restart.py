"""The built program recording "Talvik Input" on a headless PipeWire desktop (scripts/talvik-input.sh)
while its audio server goes away and comes back, measured from outside: its CPU and its threads'
wake-ups while it records, against the same while it waits for the device, in the first seconds
(when it asks ALSA often) and after 17 s (when it asks only after a change); then the time from
the device's return until the recording file grows again, against a recorder (pw-record) started
as the device plays again.

    python3 bench/audio_server_restart.py SECONDS TALVIK

SECONDS is the length of each measured stretch."""

import os
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
os.environ.setdefault("SOURCE_DIR", ROOT)  # where pipewire_test finds scripts/talvik-input.sh
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
import harness  # noqa: E402
from pipewire_test import PipeWireSession  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process, with its ended threads (not its children)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wake_ups(pid):
    """The voluntary context switches of the threads alive now: each is a wake-up after a wait."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def measure(pid, seconds):
    """CPU in percent of a core and wake-ups a second, over `seconds`."""
    cpu, wakes, start = cpu_seconds(pid), wake_ups(pid), time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return (100 * (cpu_seconds(pid) - cpu) / elapsed,
            max(wake_ups(pid) - wakes, 0) / elapsed)


def sounds(path, offset):
    """Whether a WAV file holds a sample that is not silent after `offset` bytes."""
    with open(path, "rb") as wav:
        wav.seek(offset - offset % 2)
        return any(wav.read().replace(b"\0", b""))


def grows(session):
    """Whether the recording file grows within a second."""
    held = session.wav_seconds()
    time.sleep(1)
    return session.wav_seconds() > held


class Run(unittest.TestCase):
    def __init__(self, binary, seconds):
        super().__init__()
        self.binary, self.seconds = binary, seconds

    def runTest(self):  # unittest wants one; the work is in measure()
        pass

    def measure(self):
        session = harness.Session(self)
        tones = tempfile.mkdtemp(prefix="talvik-tones-")
        try:
            pipewire = PipeWireSession(session)
            pipewire.fake_speaker(tones)
            pipewire.fake_microphone(tones, "fake_mic", 440)
            pipewire.run_script()
            program, window = session.start_recording(self.binary)
            session.wait_for_recorded(3)
            recording = measure(program.pid, self.seconds)

            # The server goes and stays away: the program waits for the device, asking ALSA
            # for it in the first 16 s, then only when something changes.
            pipewire.stop()
            gone = time.monotonic()
            harness.wait_for(lambda: not grows(session), "the recording file to stop growing",
                             self)
            waiting = measure(program.pid, self.seconds)
            time.sleep(max(0.0, gone + 17 - time.monotonic()))
            waiting_later = measure(program.pid, self.seconds)

            pipewire.start()
            pipewire.wait(lambda: "talvik_input" in pipewire.sources(), "talvik_input")
            pipewire.fake_speaker(tones)
            pipewire.fake_microphone(tones, "fake_mic", 440)
            back = time.monotonic()
            # The baseline: a recorder that starts as the device plays again.
            fresh = os.path.join(session.home, "fresh.wav")
            session.start(["pw-record", "--target", "talvik_input", fresh], env=session.env)
            wav = os.path.join(session.home, "Documents", "Talvik", "temp_recording.wav")
            held = os.path.getsize(wav)
            returns = {}

            def note_sound():
                # The gap's silence comes first: the return is the first sound after it.
                if "talvik" not in returns and sounds(wav, held):
                    returns["talvik"] = time.monotonic() - back
                if "fresh" not in returns and os.path.exists(fresh) and sounds(fresh, 44):
                    returns["fresh"] = time.monotonic() - back
                return len(returns) == 2

            harness.wait_for(note_sound, "audio after the return", self)

            session.stop_recording(window)
            dialog = session.wait_for_window("^Anmeldung$", timeout=60)
            session.focus(dialog)
            session.xdotool("key", "Escape")
            session.close_until_gone(session.wait_for_window("^Talvik$"), program)
            return recording, waiting, waiting_later, returns
        finally:
            session.close()


def main():
    seconds, binary = float(sys.argv[1]), sys.argv[2]
    (cpu, wakes), (early_cpu, early_wakes), (waiting_cpu, waiting_wakes), returns = \
        Run(binary, seconds).measure()
    print("audio server restart: recording %.2f %% CPU, %.0f wake-ups/s; waiting for the device "
          "in its first seconds %.2f %% CPU, %.0f wake-ups/s, after 17 s %.2f %% CPU, %.0f "
          "wake-ups/s; from the device's return to audio in the file %.2f s, in a recorder "
          "started then %.2f s"
          % (cpu, wakes, early_cpu, early_wakes, waiting_cpu, waiting_wakes, returns["talvik"],
             returns["fresh"]))
    print("ratios waiting/recording: first seconds CPU %.2f, wake-ups %.2f; after 17 s CPU "
          "%.2f, wake-ups %.2f"
          % (early_cpu / max(cpu, 1e-9), early_wakes / max(wakes, 1e-9),
             waiting_cpu / max(cpu, 1e-9), waiting_wakes / max(wakes, 1e-9)))


if __name__ == "__main__":
    main()
