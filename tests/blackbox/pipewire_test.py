"""The "Talvik Input" of a real Linux desktop: scripts/talvik-input.sh in a headless PipeWire
session with a fake microphone playing 440 Hz and a fake speaker playing 1000 Hz, and the
product program recording from it under Xvfb."""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness import TALVIK_BIN, Session

SCRIPT = os.path.join(os.environ["SOURCE_DIR"], "scripts", "talvik-input.sh")


def tone_file(directory, frequency, seconds=60):
    """A mono 48 kHz float tone at half of full scale, raw, for pacat."""
    path = os.path.join(directory, "%d.f32" % frequency)
    with open(path, "wb") as out:
        out.write(b"".join(struct.pack("<f", 0.5 * math.sin(2 * math.pi * frequency * i / 48000))
                           for i in range(48000 * seconds)))
    return path


def level(samples, frequency, rate):
    """The amplitude of one frequency in a signal (Goertzel)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0)) * 2 / len(samples)


def typical_level(samples, frequency, rate):
    """The median of the levels of one frequency in 50 ms windows: a lost period, which shifts
    the tone's phase, or a silent start before the device is linked, changes a few windows
    only."""
    window = rate // 20
    levels = sorted(level(samples[i:i + window], frequency, rate)
                    for i in range(0, len(samples) - window + 1, window))
    return levels[len(levels) // 2]


class PipeWireSession:
    """dbus, pipewire, wireplumber and pipewire-pulse in a runtime folder of their own."""

    def __init__(self, session):
        self.session = session
        self.runtime = tempfile.mkdtemp(prefix="talvik-pw-")
        # pipewire-pulse dies with "File exists" when pactl creates this first.
        os.makedirs(os.path.join(self.runtime, "pulse"))
        env = session.env
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["XDG_CONFIG_HOME"] = os.path.join(session.home, ".config")
        # Without systemd-logind (a container, a minimal root) wireplumber's Bluetooth monitor
        # ends wireplumber itself; nothing here needs Bluetooth.
        bluetooth = os.path.join(env["XDG_CONFIG_HOME"], "wireplumber", "bluetooth.lua.d")
        os.makedirs(bluetooth)
        with open(os.path.join(bluetooth, "51-talvik-test.lua"), "w") as config:
            config.write("bluez_monitor.enabled = false\n")
        bus = session.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                            quiet=False, env=env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        session.start(["pipewire"], env=env)
        self.wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "pipewire")
        session.start(["wireplumber"], env=env)
        session.start(["pipewire-pulse"], env=env)
        self.wait(lambda: self.pactl("info", check=False).returncode == 0, "pactl info")

    def wait(self, condition, what, timeout=15):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.session.test.fail("PipeWire: no " + what + " within %d s" % timeout)
            time.sleep(0.05)

    def pactl(self, *arguments, check=True):
        return subprocess.run(["pactl", *arguments], env=self.session.env, capture_output=True,
                              text=True, check=check, timeout=15)

    def fake_devices(self, directory, microphone=True):
        """A speaker playing 1000 Hz and, if asked, a microphone hearing 440 Hz."""
        self.pactl("load-module", "module-null-sink", "sink_name=fake_speaker")
        # A new node is known a moment after its module: until then it cannot be the default.
        self.wait(lambda: self.pactl("set-default-sink", "fake_speaker", check=False)
                  .returncode == 0, "fake speaker")
        self.play(tone_file(directory, 1000), "fake_speaker")
        if microphone:
            self.pactl("load-module", "module-null-sink", "sink_name=fake_mic_feed")
            self.pactl("load-module", "module-remap-source", "master=fake_mic_feed.monitor",
                       "source_name=fake_mic")
            self.wait(lambda: self.pactl("set-default-source", "fake_mic", check=False)
                      .returncode == 0, "fake microphone")
            self.play(tone_file(directory, 440), "fake_mic_feed")

    def play(self, path, sink):
        self.session.start(["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                            "--channels=1", "--device=" + sink, path], env=self.session.env)

    def run_script(self, *arguments):
        return subprocess.run(["bash", SCRIPT, *arguments], env=self.session.env,
                              capture_output=True, text=True, timeout=30)

    def sources(self):
        return [line.split("\t")[1] for line in self.pactl("list", "short", "sources").stdout
                .splitlines()]


class TalvikInput(unittest.TestCase):
    def setUp(self):
        self.session = Session(self)
        self.addCleanup(self.session.close)
        self.pipewire = PipeWireSession(self.session)
        self.tones = tempfile.mkdtemp(prefix="talvik-tones-")
        self.addCleanup(shutil.rmtree, self.tones, ignore_errors=True)

    def record(self, seconds=3):
        """Records with the product program and gives up the upload; returns the MP3's path."""
        s = self.session
        program, window = s.start_recording()
        s.wait_for_recorded(seconds)
        s.stop_recording(window)
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)
        return os.path.join(s.home, "Documents", "Talvik", "output.mp3")

    def autostart(self):
        return os.path.join(self.session.home, ".config", "autostart", "talvik-input.desktop")

    def levels(self, mp3):
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-ac", "1", "-f", "s16le", "-"],
                             capture_output=True, check=True, timeout=60).stdout
        samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
        return typical_level(samples, 440, 48000), typical_level(samples, 1000, 48000)

    def test_records_the_microphone_and_the_computers_sound(self):
        self.pipewire.fake_devices(self.tones)
        for _ in range(2):  # a second run replaces the device
            result = self.pipewire.run_script()
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("fake_mic", result.stdout)
        self.assertEqual(self.pipewire.sources().count("talvik_input"), 1)

        # A new login loses the modules; the autostart entry makes the device again.
        for module in self.pipewire.pactl("list", "short", "modules").stdout.splitlines():
            if "talvik" in module:  # some go with others: failures do not matter
                self.pipewire.pactl("unload-module", module.split("\t")[0], check=False)
        self.assertNotIn("talvik_input", self.pipewire.sources())
        with open(self.autostart()) as entry:
            command = [line[5:] for line in entry.read().splitlines() if line.startswith("Exec=")]
        login = subprocess.run(command, env=self.session.env, capture_output=True, text=True,
                               timeout=30)
        self.assertEqual(login.returncode, 0, login.stderr)
        self.assertEqual(self.pipewire.sources().count("talvik_input"), 1)

        microphone, speaker = self.levels(self.record())
        print("levels: 440 Hz %.0f, 1000 Hz %.0f (of 32767)" % (microphone, speaker))
        self.assertGreater(microphone, 1000, "the microphone is missing")
        self.assertGreater(speaker, 1000, "the computer's sound is missing")
        self.assertLess(max(microphone, speaker) / min(microphone, speaker), 2)

    def test_without_a_microphone_it_carries_the_speaker_only(self):
        self.pipewire.fake_devices(self.tones, microphone=False)
        result = self.pipewire.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no microphone", result.stdout)
        loops = [line for line in self.pipewire.pactl("list", "short", "modules").stdout
                 .splitlines() if "module-loopback" in line]
        self.assertEqual(len(loops), 1, loops)
        self.assertNotIn("talvik_input", loops[0])  # never its own output

        microphone, speaker = self.levels(self.record())
        self.assertGreater(speaker, 1000)

    def test_after_remove_the_program_says_the_device_is_missing(self):
        self.pipewire.fake_devices(self.tones)
        self.assertEqual(self.pipewire.run_script().returncode, 0)
        result = self.pipewire.run_script("--remove")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("talvik_input", self.pipewire.sources())
        self.assertFalse(os.path.exists(os.path.join(self.session.home, ".config", "alsa",
                                                     "asoundrc")))
        self.assertFalse(os.path.exists(self.autostart()))

        s = self.session
        program = s.run_program(TALVIK_BIN)
        box = s.wait_for_window("^Fehler$")
        s.focus(box)
        s.xdotool("key", "Return")
        self.assertEqual(program.wait(60), 1)

    def test_without_pipewire_it_says_so(self):
        env = dict(self.session.env, XDG_RUNTIME_DIR=tempfile.mkdtemp(prefix="talvik-none-"))
        result = subprocess.run(["bash", SCRIPT], env=env, capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("PipeWire", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
