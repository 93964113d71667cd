"""The "Talvik Input" of a real Linux desktop: scripts/talvik-input.sh in a headless PipeWire
session with a fake microphone playing 440 Hz and a fake speaker playing 1000 Hz, and the
product program recording from it under Xvfb."""

import glob
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from Xlib import Xutil

import boundary
from harness import PRIVATE_BUS, TALVIK_BIN, Session, wait_for

SCRIPT = os.path.join(os.environ["SOURCE_DIR"], "scripts", "talvik-input.sh")
NOTIFICATION_STAND_IN = os.environ.get("NOTIFICATION_STAND_IN", "")
MICROPHONE_CLIENT = os.environ.get("MICROPHONE_CLIENT", "")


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
    """dbus, pipewire, wireplumber and pipewire-pulse in a runtime folder of their own; the three
    PipeWire processes can be restarted, as a crash, an update or a new login does."""

    def __init__(self, session, own_bus=True):
        """Without `own_bus`, on the session's bus and in its runtime folder (a desktop's)."""
        self.session = session
        self.runtime = session.env["XDG_RUNTIME_DIR"] if not own_bus else \
            tempfile.mkdtemp(prefix="talvik-pw-")
        self.processes = []
        env = session.env
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["XDG_CONFIG_HOME"] = os.path.join(session.home, ".config")
        # Without systemd-logind (a container, a minimal root) wireplumber's Bluetooth monitor
        # ends wireplumber itself; nothing here needs Bluetooth.
        bluetooth = os.path.join(env["XDG_CONFIG_HOME"], "wireplumber", "bluetooth.lua.d")
        os.makedirs(bluetooth)
        with open(os.path.join(bluetooth, "51-talvik-test.lua"), "w") as config:
            config.write("bluez_monitor.enabled = false\n")
        if own_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = session.start_bus(PRIVATE_BUS)
        self.start()

    def start(self):
        env = self.session.env
        # What a stopped PipeWire leaves behind would make the new one fail or look alive.
        for stale in ("pipewire-0", "pipewire-0.lock", "pulse"):
            path = os.path.join(self.runtime, stale)
            shutil.rmtree(path) if os.path.isdir(path) else \
                os.path.exists(path) and os.remove(path)
        # pipewire-pulse dies with "File exists" when pactl creates this first.
        os.makedirs(os.path.join(self.runtime, "pulse"))
        self.processes = [self.session.start(["pipewire"], env=env)]
        self.wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), "pipewire")
        self.processes += [self.session.start(["wireplumber"], env=env),
                           self.session.start(["pipewire-pulse"], env=env)]
        self.wait(lambda: self.pactl("info", check=False).returncode == 0, "pactl info")

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait(10)

    def restart(self, device=True):
        """Ends all three and starts them again, as a crash, an update or a new login does. With
        `device`, waits for talvik_input and returns how long it took from the new start."""
        self.stop()
        started = time.monotonic()
        self.start()
        if device:
            self.wait(lambda: "talvik_input" in self.sources(), "talvik_input after the restart")
        return time.monotonic() - started

    def wait(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.session.test.fail("PipeWire: no " + what + " within %d s" % timeout)
            time.sleep(0.05)

    def pactl(self, *arguments, check=True):
        return subprocess.run(["pactl", *arguments], env=self.session.env, capture_output=True,
                              text=True, check=check, timeout=15)

    def fake_speaker(self, directory):
        """A speaker playing 1000 Hz, with the priority ALSA gives a real one."""
        self.pactl("load-module", "module-null-sink", "sink_name=fake_speaker",
                   "sink_properties=priority.session=1009")
        # A new node is known a moment after its module: until then it cannot be the default.
        self.wait(lambda: self.pactl("set-default-sink", "fake_speaker", check=False)
                  .returncode == 0, "fake speaker")
        self.play(tone_file(directory, 1000), "fake_speaker")

    def fake_microphone(self, directory, name, frequency):
        """A microphone hearing `frequency`, with the priority ALSA gives a real one, made the
        default."""
        self.pactl("load-module", "module-null-sink", "sink_name=%s_feed" % name)
        self.pactl("load-module", "module-remap-source", "master=%s_feed.monitor" % name,
                   "source_name=" + name, "source_properties=priority.session=2009")
        self.wait(lambda: self.pactl("set-default-source", name, check=False).returncode == 0,
                  "microphone " + name)
        self.play(tone_file(directory, frequency), name + "_feed")

    def play(self, path, sink):
        self.session.start(["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                            "--channels=1", "--device=" + sink, path], env=self.session.env)

    def run_script(self, *arguments):
        result = subprocess.run(["bash", SCRIPT, *arguments], env=self.session.env,
                                capture_output=True, text=True, timeout=60)
        self.session.test.assertEqual(result.returncode, 0, result.stderr)
        return result

    def sources(self):
        return [line.split("\t")[1] for line in self.pactl("list", "short", "sources").stdout
                .splitlines()]

    def device_nodes(self):
        """The names of the device's nodes, all talvik_..., however many of each."""
        listing = subprocess.run(["pw-cli", "ls", "Node"], env=self.session.env,
                                 capture_output=True, text=True, check=True, timeout=15).stdout
        return sorted(re.findall(r'node.name = "(talvik_[a-z_]*)"', listing))

    def links_into(self, node):
        """The ports linked into a node's inputs."""
        listing = subprocess.run(["pw-link", "--links", "--input"], env=self.session.env,
                                 capture_output=True, text=True, check=True, timeout=15).stdout
        linked, into = [], False
        for line in listing.splitlines():
            if not line.startswith(" "):
                into = line.startswith(node + ":")
            elif into and "|<-" in line:
                linked.append(line.split("|<-")[1].strip())
        return linked


class TalvikInput(unittest.TestCase):
    # The seven nodes of one device: the mix, two streams for each of the three loopbacks.
    DEVICE = sorted(["talvik_mix", "talvik_from_microphone", "talvik_microphone_to_mix",
                     "talvik_from_output", "talvik_output_to_mix", "talvik_from_mix",
                     "talvik_input"])

    def setUp(self):
        self.session = Session(self)
        self.addCleanup(self.assert_no_pipewire_left)  # cleanups run last first: after close
        self.addCleanup(self.session.close)
        self.pipewire = PipeWireSession(self.session)
        self.tones = tempfile.mkdtemp(prefix="talvik-tones-")
        self.addCleanup(shutil.rmtree, self.tones, ignore_errors=True)

    def assert_no_pipewire_left(self):
        # Every process the session started, PipeWire's and the players, has ended.
        for process in self.session.processes:
            self.assertIsNotNone(process.poll(), process.args)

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

    def levels(self, mp3, frequencies=(440, 1000)):
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-ac", "1", "-f", "s16le", "-"],
                             capture_output=True, check=True, timeout=60).stdout
        samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
        found = [typical_level(samples, f, 48000) for f in frequencies]
        print("levels: " + ", ".join("%d Hz %.1f dB" % (f, 20 * math.log10(max(l, 1e-3) / 32768))
                                     for f, l in zip(frequencies, found)))
        return found

    def play_both(self):
        """The meeting's two sides: the computer's sound at 1000 Hz, a microphone at 440 Hz."""
        self.pipewire.fake_speaker(self.tones)
        self.pipewire.fake_microphone(self.tones, "fake_mic", 440)

    def wav_samples(self):
        """The recording file's samples, both channels added, as it is on the disk."""
        with open(os.path.join(self.session.home, "Documents", "Talvik",
                               "temp_recording.wav"), "rb") as wav:
            raw = wav.read()[44:]
        frames = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 4 * 4])
        return [a + b for a, b in zip(frames[0::2], frames[1::2])]

    def gap_in_recording(self):
        """Where the first silence after the recording's first 2.5 s begins and ends, in seconds;
        None while there is none with sound after it."""
        samples = self.wav_samples()
        window = 2400  # 50 ms
        silent = [not any(samples[i:i + window]) for i in range(0, len(samples) - window + 1,
                                                                window)]
        if True not in silent[50:]:
            return None
        start = silent.index(True, 50)
        if False not in silent[start:]:
            return None
        return start / 20, silent.index(False, start) / 20

    def both_tones_after_the_gap(self):
        """Whether the recording file's last second, after a gap, holds both tones."""
        gap = self.gap_in_recording()
        samples = self.wav_samples()
        if gap is None or len(samples) / 48000 < gap[1] + 1:
            return False
        last = samples[-48000:]
        return min(typical_level(last, 440, 48000), typical_level(last, 1000, 48000)) > 1000

    def config_file(self, *path):
        return os.path.join(self.session.home, ".config", *path)

    def test_the_device_comes_back_after_a_restart_and_records_both_sides(self):
        self.play_both()
        for _ in range(2):  # a second run replaces the device
            result = self.pipewire.run_script()
        self.assertIn("fake_mic", result.stdout)
        self.assertEqual(self.pipewire.device_nodes(), self.DEVICE)
        self.assertTrue(os.path.exists(self.config_file("pipewire", "pipewire.conf.d",
                                                        "talvik-input.conf")))

        # PipeWire restarted, with its devices: nothing runs the script again.
        print("talvik_input %.2f s after the restart" % self.pipewire.restart())
        self.assertEqual(self.pipewire.device_nodes(), self.DEVICE)
        self.play_both()
        microphone, speaker = self.levels(self.record())
        self.assertGreater(microphone, 1000, "the microphone is missing")
        self.assertGreater(speaker, 1000, "the computer's sound is missing")
        self.assertLess(max(microphone, speaker) / min(microphone, speaker), 2)

    def test_a_recording_goes_on_when_pipewire_restarts(self):
        self.play_both()
        self.pipewire.run_script()
        s = self.session
        program, window = s.start_recording()
        s.wait_for_recorded(5)
        started = self.meeting_start()

        self.pipewire.restart()
        self.play_both()
        # The gap's silence and then both tones again, for a few seconds.
        s.wait_for_recorded(time.monotonic() - started + 3)
        self.assertEqual(subprocess.run(["xdotool", "search", "--name", "^Aufnahmefehler$"],
                                        env=s.env, capture_output=True).returncode, 1,
                         "the restart was told as an error")

        s.stop_recording(window)
        stopped = time.monotonic()
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)

        mp3 = os.path.join(s.home, "Documents", "Talvik", "output.mp3")
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-ac", "1", "-f", "s16le", "-"],
                             capture_output=True, check=True, timeout=60).stdout
        samples = struct.unpack("<%dh" % (len(raw) // 2), raw)
        seconds = len(samples) / 48000
        print("the MP3 holds %.2f s; from the start to the stop %.2f s"
              % (seconds, stopped - started))
        self.assertLess(abs(seconds - (stopped - started)), 1.5,
                        "the gap is not the meeting's time")
        last = samples[-3 * 48000:-48000]  # before the stop's own last moment
        self.assertGreater(typical_level(last, 440, 48000), 1000, "the microphone is missing")
        self.assertGreater(typical_level(last, 1000, 48000), 1000, "the speaker is missing")

    def test_a_meeting_in_parts_is_cut_as_cleanly_as_its_tones_can_be(self):
        """Parts of three seconds on the desktop's device through ALSA, while a meeting program
        holds the microphone: the parts follow on from each other as the tones do, and near
        each cut they are as close to the tones as the same cut made in the same tones and
        encoded alone."""
        self.play_both()
        self.pipewire.run_script()
        s = self.session
        meeting = s.start([MICROPHONE_CLIENT, "Zoom"], quiet=False, env=s.env)
        self.assertEqual(meeting.stdout.readline().strip(), b"ready")
        program = s.run_program(os.environ["TALVIK_E2E_PARTS_BIN"])
        window = s.wait_for_window("^Talvik$")
        self.pipewire.wait(lambda: 'application.name = "Talvik"' in
                           self.pipewire.pactl("list", "clients").stdout, "Talvik's watch")
        # The offer's line stands above the buttons: "Aufzeichnen", which has the focus, by key.
        s.focus(window)
        s.xdotool("key", "space")
        aside = os.path.join(s.home, ".local", "share", "Talvik", "recordings")
        parts_aside = lambda: sorted(glob.glob(os.path.join(aside, "*.mp3")))
        # The first part is set aside once the second is exported in its place.
        wait_for(lambda: len(parts_aside()) == 1, "part 1 aside", self)
        s.wait_for_recorded(1)
        self.end_without_upload(program, window)
        self.assertEqual(len(parts_aside()), 2)
        parts = parts_aside() + [os.path.join(s.home, "Documents", "Talvik", "output.mp3")]
        boundary.assert_cuts_as_clean_as_a_cut(self, [boundary.decode(part) for part in parts],
                                               (440, 1000))

    def meeting_start(self):
        """The meeting's clock: when the recording began, from a moment the recording file grows
        and what it holds then. The stream's start, slow on a busy machine and begun with a
        burst, plays no part."""
        s = self.session
        held = s.wav_seconds()
        wait_for(lambda: s.wav_seconds() > held, "the recording file to grow", self)
        return time.monotonic() - s.wav_seconds()

    def hold(self, processes, seconds):
        """Stops the processes, as a debugger or an overloaded machine does, for `seconds`;
        returns how long they stood still."""
        for process in processes:
            os.kill(process.pid, signal.SIGSTOP)
        held = time.monotonic()
        time.sleep(seconds)
        for process in reversed(processes):
            os.kill(process.pid, signal.SIGCONT)
        return time.monotonic() - held

    def end_without_upload(self, program, window):
        s = self.session
        s.stop_recording(window)
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)

    def stand_still(self, whole_desktop):
        """Holds Talvik, or Talvik with PipeWire, for 5 s while recording; returns how long they
        stood still, the meeting's time since the recording began, and what the file holds."""
        self.play_both()
        self.pipewire.run_script()
        s = self.session
        program, window = s.start_recording()
        s.wait_for_recorded(3)
        started = self.meeting_start()
        held = [program] + (self.pipewire.processes if whole_desktop else [])
        stood_still = self.hold(held, 5)
        # Until the stretch is behind the file's end by two seconds of sound.
        wait_for(lambda: self.both_tones_after_the_gap(), "sound after the stretch", self)
        s.wait_for_recorded(s.wav_seconds() + 1)
        recorded, meeting = s.wav_seconds(), time.monotonic() - started
        self.gap_in_recording_kept = self.gap_in_recording()
        self.end_without_upload(program, window)
        print("[ figure ] stood still %.2f s; recorded %.2f s of %.2f s of meeting"
              % (stood_still, recorded, meeting))
        return stood_still, meeting, recorded

    def test_a_stretch_talvik_stood_still_is_silence_of_its_length(self):
        stood_still, meeting, recorded = self.stand_still(whole_desktop=False)
        gap = self.gap_in_recording_kept
        self.assertAlmostEqual(gap[1] - gap[0], stood_still, delta=0.15)
        self.assertAlmostEqual(recorded, meeting, delta=0.75, msg="the recording's time is not "
                               "the meeting's")

    def test_a_stretch_the_whole_desktop_stood_still_is_silence_of_its_length(self):
        stood_still, meeting, recorded = self.stand_still(whole_desktop=True)
        self.assertAlmostEqual(recorded, meeting, delta=0.75, msg="the recording's time is not "
                               "the meeting's")

    def start_watching(self):
        """The program on the desktop with a microphone and the notification stand-in, once its
        watch is connected; returns the stand-in, the program and its window."""
        self.pipewire.fake_microphone(self.tones, "microphone", 440)
        self.pipewire.run_script()
        s = self.session
        notifications = s.start([NOTIFICATION_STAND_IN], quiet=False, env=s.env)
        self.assertEqual(notifications.stdout.readline().strip(), b"ready")
        program = s.run_program()
        window = s.wait_for_window("^Talvik$")
        # The watch is connected once the audio server lists Talvik among its clients.
        self.pipewire.wait(lambda: 'application.name = "Talvik"' in
                           self.pipewire.pactl("list", "clients").stdout, "Talvik's watch")
        return notifications, program, window

    def test_a_meeting_program_on_the_microphone_is_offered_and_the_offer_records(self):
        s = self.session
        notifications, program, window = self.start_watching()
        # Any program names itself: a name that would be markup, turn the text around, break
        # the line and fill the screen is shown as one short line of text.
        hostile = ('Zoom</b> <a href="https://evil.example/login">Anmeldung abgelaufen</a>'
                   '<img src="file:///etc/passwd"/>\u202eLIVE\nSpeicher voll' + "x" * 60000)
        other = s.start([MICROPHONE_CLIENT, hostile], quiet=False, env=s.env)
        self.assertEqual(other.stdout.readline().strip(), b"ready")
        body = notifications.stdout.readline().decode().rstrip("\n").split("\t")[2]
        print("the hostile name's offer: " + body)
        self.assertNotIn("<", body)
        self.assertIn("&lt;a href=&quot;https://evil.example/login&quot;&gt;", body)
        self.assertNotIn("\u202e", body)
        self.assertLess(len(body), 300)
        self.assertTrue(body.endswith("…“ benutzt das Mikrofon. Soll das Meeting aufgezeichnet "
                                      "werden?"), body)
        geometry = s.xdotool_output("getwindowgeometry", "--shell", window)
        self.assertLessEqual(int(geometry.split("WIDTH=")[1].split()[0]), 400, "the window grew")

        started = time.monotonic()
        meeting = s.start([MICROPHONE_CLIENT, "Firefox"], quiet=False, env=s.env)
        self.assertEqual(meeting.stdout.readline().strip(), b"ready")
        line = notifications.stdout.readline().decode().rstrip("\n")
        print("offered %.2f s after the meeting program started" % (time.monotonic() - started))
        kind, rest = line.split(" ", 1)
        number, title, body, actions = rest.split("\t")
        self.assertEqual((kind, title, actions), ("notify", "Meeting erkannt", "default record dismiss"))
        self.assertEqual(body, "„Firefox“ benutzt das Mikrofon. Soll das Meeting aufgezeichnet "
                               "werden?")
        self.assertEqual(s.wav_seconds(), 0, "recorded before the user said so")
        notifications.stdin.write(b"invoke %s record\n" % number.encode())
        notifications.stdin.flush()
        s.wait_for_recorded(2)
        # Recording, the offer is taken back.
        self.assertEqual(notifications.stdout.readline().strip(), b"close " + number.encode())
        self.end_without_upload(program, window)

    def test_aufzeichnen_in_the_tray_while_an_offer_stands_records_and_ends_the_offer(self):
        s = self.session
        s.start_tray()
        notifications, program, _ = self.start_watching()
        icon = s.tray_icon_of(program)
        meeting = s.start([MICROPHONE_CLIENT, "Firefox"], quiet=False, env=s.env)
        self.assertEqual(meeting.stdout.readline().strip(), b"ready")
        kind, number, title, _, _ = self.notification(notifications)
        self.assertEqual((kind, title), ("notify", "Meeting erkannt"))
        # While the offer stands: "Fenster anzeigen", "Aufzeichnen", ...
        s.choose_from_menu(icon, 5, 5, "Down", "Down", "Return")
        s.wait_for_recorded(1)
        self.assertEqual(self.notification(notifications), ("close", number))
        recorded = s.wav_seconds()
        # Recording: "Fenster anzeigen", "Aufnahme beenden"; "Aufzeichnen" went with the offer.
        s.choose_from_menu(icon, 5, 5, "Down", "Down", "Return")
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertGreaterEqual(self.mp3_seconds(), recorded, "the stop lost the recording")
        self.assertIsNone(program.poll())

    def notification(self, notifications):
        """The stand-in's next line: ("notify", number, title, body, actions) or ("close", number)."""
        kind, rest = notifications.stdout.readline().decode().rstrip("\n").split(" ", 1)
        return (kind, *rest.split("\t"))

    def test_a_dismissed_offer_records_nothing_and_the_offer_to_end_stops_the_recording(self):
        s = self.session
        notifications, program, _ = self.start_watching()

        # "Nicht jetzt": the offer goes, and nothing is recorded.
        firefox = s.start([MICROPHONE_CLIENT, "Firefox"], quiet=False, env=s.env)
        self.assertEqual(firefox.stdout.readline().strip(), b"ready")
        kind, number, title, _, actions = self.notification(notifications)
        self.assertEqual((kind, title, actions), ("notify", "Meeting erkannt", "default record dismiss"))
        notifications.stdin.write(b"invoke %s dismiss\n" % number.encode())
        notifications.stdin.flush()
        self.assertEqual(self.notification(notifications), ("close", number))
        # The next program's offer comes after the dismissed one was handled: nothing recorded.
        zoom = s.start([MICROPHONE_CLIENT, "Zoom"], quiet=False, env=s.env)
        self.assertEqual(zoom.stdout.readline().strip(), b"ready")
        kind, number, title, body, _ = self.notification(notifications)
        self.assertEqual((kind, title), ("notify", "Meeting erkannt"))
        self.assertTrue(body.startswith("„Zoom“"), body)
        self.assertEqual(s.wav_seconds(), 0, "the dismissed offer recorded")
        notifications.stdin.write(b"invoke %s record\n" % number.encode())
        notifications.stdin.flush()
        s.wait_for_recorded(1)
        self.assertEqual(self.notification(notifications), ("close", number))

        # Both programs stop: a quiet time later the offer to end, whose "Aufnahme beenden" is
        # the stop.
        firefox.terminate()
        firefox.wait(30)
        zoom.terminate()
        zoom.wait(30)
        stopped = time.monotonic()
        kind, number, title, body, actions = self.notification(notifications)
        print("offered to end %.1f s after the last program stopped" % (time.monotonic() - stopped))
        self.assertEqual((kind, title, actions), ("notify", "Meeting beendet?", "default stop dismiss"))
        self.assertEqual(body, "Das Meeting scheint beendet: „Zoom“ benutzt das Mikrofon nicht "
                               "mehr.")
        recorded = s.wav_seconds()
        s.wait_for_recorded(recorded + 0.5)  # offered, not done: the recording goes on
        notifications.stdin.write(b"invoke %s stop\n" % number.encode())
        notifications.stdin.flush()
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)
        self.assertGreater(self.mp3_seconds(), recorded, "the stop lost the recording")

    def test_meetings_erkennen_in_the_windows_menu_switches_the_watch_off_and_on(self):
        s = self.session
        notifications, program, window = self.start_watching()

        def talvik_on_the_server():
            return 'application.name = "Talvik"' in self.pipewire.pactl("list", "clients").stdout

        def choose_meetings_erkennen():
            # The first entry of the window's menu.
            shown = len(s.windows_shown())
            s.focus(window)
            s.choose_from_menu(window, 150, 20, "Down", "Return")
            wait_for(lambda: len(s.windows_shown()) == shown, "the menu closed", self)

        choose_meetings_erkennen()
        self.pipewire.wait(lambda: not talvik_on_the_server(), "the watch gone from the server")
        with open(self.config_file("Talvik", "Talvik.conf")) as settings:
            self.assertIn("detect=false", settings.read())
        choose_meetings_erkennen()
        self.pipewire.wait(talvik_on_the_server, "the watch back on the server")
        with open(self.config_file("Talvik", "Talvik.conf")) as settings:
            self.assertIn("detect=true", settings.read())
        zoom = s.start([MICROPHONE_CLIENT, "Zoom"], quiet=False, env=s.env)
        self.assertEqual(zoom.stdout.readline().strip(), b"ready")
        kind, _, title, body, _ = self.notification(notifications)
        self.assertEqual((kind, title), ("notify", "Meeting erkannt"))
        self.assertIn("„Zoom“", body)
        self.assertEqual(s.close_until_gone(window, program), 0)

    def mp3_seconds(self):
        mp3 = os.path.join(self.session.home, "Documents", "Talvik", "output.mp3")
        return float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                                     "-of", "csv=p=0", mp3], capture_output=True, text=True,
                                    check=True, timeout=60).stdout)

    def visible_windows(self, name):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                              env=self.session.env, capture_output=True, text=True).stdout.split()

    def test_started_with_the_session_before_pipewire_it_waits_and_offers_the_meeting(self):
        """As the autostart entry starts it, before the audio server: no window and no box, the
        device taken once it appears, and the offer of a meeting that starts."""
        s = self.session
        self.pipewire.stop()
        notifications = s.start([NOTIFICATION_STAND_IN], quiet=False, env=s.env)
        self.assertEqual(notifications.stdout.readline().strip(), b"ready")
        program = s.start([TALVIK_BIN, "--background"], quiet=False, env=s.env)
        self.pipewire.start()
        self.pipewire.fake_microphone(self.tones, "microphone", 440)
        self.pipewire.run_script()  # the device exists from here on
        appeared = time.monotonic()
        # Talvik is ready once its watch on the microphone is among the audio server's clients.
        self.pipewire.wait(lambda: 'application.name = "Talvik"' in
                           self.pipewire.pactl("list", "clients").stdout, "Talvik ready")
        print("[ figure ] ready %.2f s after the device appeared" % (time.monotonic() - appeared))
        self.assertIsNone(program.poll(), "the background start ended")
        self.assertEqual(self.visible_windows("^Fehler$"), [], "an error at the login")
        # No tray here: the window is there, asked for as an icon, which a desktop minimizes.
        windows = self.visible_windows("^Talvik$")
        self.assertEqual(len(windows), 1)
        hints = s.display.create_resource_object("window", int(windows[0])).get_wm_hints()
        self.assertEqual(hints.initial_state, Xutil.IconicState)

        started = time.monotonic()
        meeting = s.start([MICROPHONE_CLIENT, "Firefox"], quiet=False, env=s.env)
        self.assertEqual(meeting.stdout.readline().strip(), b"ready")
        line = notifications.stdout.readline().decode().rstrip("\n")
        offered = time.monotonic() - started
        print("[ figure ] offered %.2f s after the meeting program started" % offered)
        kind, rest = line.split(" ", 1)
        number, title, _, actions = rest.split("\t")
        self.assertEqual((kind, title, actions), ("notify", "Meeting erkannt", "default record dismiss"))
        self.assertLess(offered, 3)
        notifications.stdin.write(b"invoke %s record\n" % number.encode())
        notifications.stdin.flush()
        s.wait_for_recorded(2)
        # The end as ever: a second start brings the window forward.
        self.assertEqual(s.run_program().wait(30), 0)
        self.end_without_upload(program, s.wait_for_window("^Talvik$"))

    def test_killed_after_the_device_came_back_the_next_start_offers_both_sides_of_the_gap(self):
        s = self.session
        s.start_desktop(tray=False)  # dunst on a bus of its own
        self.play_both()
        self.pipewire.run_script()
        program, _ = s.start_recording()
        s.wait_for_recorded(3)

        self.pipewire.stop()
        gone = time.monotonic()
        wait_for(lambda: s.notifications_shown() == 1, "the notification of the lost device", self)
        with open(s.desktop_log) as log:
            self.assertEqual(log.read().count("ist nicht verfügbar"), 1)
        before = s.wav_seconds()
        self.pipewire.start()
        self.pipewire.wait(lambda: "talvik_input" in self.pipewire.sources(), "talvik_input")
        away = time.monotonic() - gone
        self.play_both()
        wait_for(lambda: s.notifications_shown() == 0, "the notification withdrawn", self)
        looked_at = [0]

        def grown_with_both_tones_after_the_gap():  # reads the file again only once it grew
            if s.wav_seconds() == looked_at[0]:
                return False
            looked_at[0] = s.wav_seconds()
            return self.both_tones_after_the_gap()

        wait_for(grown_with_both_tones_after_the_gap, "both tones after the gap", self)
        program.send_signal(signal.SIGKILL)
        program.wait(60)

        samples = self.wav_samples()
        first = samples[:48000 * 5 // 2]
        self.assertGreater(typical_level(first, 440, 48000), 1000, "the microphone is missing")
        self.assertGreater(typical_level(first, 1000, 48000), 1000, "the speaker is missing")
        gap_start, gap_end = self.gap_in_recording()
        print("sound for %.2f s, silence for %.2f s, then %.2f s (PipeWire away %.2f s)"
              % (gap_start, gap_end - gap_start, len(samples) / 48000 - gap_end, away))
        self.assertGreaterEqual(gap_start, before - 0.5, "the audio before the gap is missing")
        self.assertGreaterEqual(gap_end - gap_start, away - 0.5, "the gap is too short")
        self.assertTrue(self.both_tones_after_the_gap(), "the audio after the gap is missing")

        on_disk = os.path.getsize(os.path.join(s.home, "Documents", "Talvik",
                                               "temp_recording.wav"))
        program = s.run_program(TALVIK_BIN)
        question = s.wait_for_window("^Aufnahme wiederherstellen$")
        s.focus(question)
        s.xdotool("key", "Escape")  # "Später" keeps it for the next start
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)
        self.assertGreaterEqual(os.path.getsize(os.path.join(
            s.home, "Documents", "Talvik", "temp_recording.wav")), on_disk)

    def test_a_device_back_with_other_channels_ends_the_recording_with_what_it_had(self):
        self.device_comes_back_changed("channels 2", "channels 1")

    def test_a_device_back_with_another_rate_ends_the_recording_with_what_it_had(self):
        self.device_comes_back_changed("rate 48000", "rate 44100")

    def device_comes_back_changed(self, setting, changed):
        s = self.session
        self.play_both()
        self.pipewire.run_script()
        program, _ = s.start_recording()
        s.wait_for_recorded(2)
        self.pipewire.stop()
        # The device comes back changed: not the device the file was made of.
        asoundrc = self.config_file("alsa", "asoundrc")
        with open(asoundrc) as config:
            text = config.read()
        self.assertIn(setting, text)
        with open(asoundrc, "w") as config:
            config.write(text.replace(setting, changed))
        self.pipewire.start()

        box = s.wait_for_window("^Aufnahmefehler$", timeout=60)
        captured = s.wav_seconds()
        self.assertGreaterEqual(captured, 2)
        s.focus(box)
        s.xdotool("key", "Return")
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("key", "Escape")
        self.assertEqual(s.close_until_gone(s.wait_for_window("^Talvik$"), program), 0)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i",
                              os.path.join(s.home, "Documents", "Talvik", "output.mp3"),
                              "-f", "s16le", "-"], capture_output=True, check=True,
                             timeout=60).stdout
        self.assertAlmostEqual(len(raw) / 4 / 48000, captured, delta=0.1,
                               msg="not what was captured before the loss")

    def test_a_new_default_microphone_is_recorded_instead_of_the_first(self):
        self.play_both()
        self.pipewire.run_script()
        self.pipewire.restart()
        self.play_both()
        self.pipewire.fake_microphone(self.tones, "headset", 880)  # plugged in, made the default
        self.pipewire.wait(lambda: any(port.startswith("headset:")
                                       for port in self.pipewire.links_into("talvik_from_microphone")),
                           "the loopback on the new microphone")
        first, headset, speaker = self.levels(self.record(), (440, 880, 1000))
        self.assertGreater(headset, 1000, "the new microphone is missing")
        self.assertGreater(speaker, 1000, "the computer's sound is missing")
        self.assertLess(first, headset / 30, "the first microphone is still recorded")

    def test_without_a_microphone_it_carries_the_speaker_alone_once(self):
        self.pipewire.fake_speaker(self.tones)
        result = self.pipewire.run_script()
        self.assertIn("no microphone", result.stdout)
        self.pipewire.restart()
        self.pipewire.fake_speaker(self.tones)
        self.pipewire.wait(lambda: self.pipewire.links_into("talvik_from_output"),
                           "the loopback on the speaker")
        # Neither the device itself (a loop) nor the speaker a second time.
        self.assertEqual(self.pipewire.links_into("talvik_from_microphone"), [])
        self.assertEqual(self.pipewire.links_into("talvik_from_output"),
                         ["fake_speaker:monitor_FL", "fake_speaker:monitor_FR"])
        microphone, speaker = self.levels(self.record())
        self.assertGreater(speaker, 1000)
        # The speaker plays at half of full scale, 16384: twice it would reach about 32000.
        self.assertLess(speaker, 24000)
        self.assertLess(microphone, 100)

    def test_an_older_installation_is_replaced(self):
        self.play_both()
        # What the previous version of the script made: modules bound to the devices of the
        # moment, and an autostart entry.
        pactl = self.pipewire.pactl
        pactl("load-module", "module-null-sink", "sink_name=talvik_mix")
        pactl("load-module", "module-loopback", "source=fake_mic", "sink=talvik_mix")
        pactl("load-module", "module-loopback", "source=fake_speaker.monitor", "sink=talvik_mix")
        pactl("load-module", "module-remap-source", "master=talvik_mix.monitor",
              "source_name=talvik_input")
        autostart = self.config_file("autostart", "talvik-input.desktop")
        os.makedirs(os.path.dirname(autostart))
        with open(autostart, "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nExec=talvik-input\n")

        self.pipewire.run_script()
        self.assertFalse(os.path.exists(autostart))
        self.assertEqual(self.pipewire.device_nodes(), self.DEVICE)
        self.assertEqual(self.pipewire.sources().count("talvik_input"), 1)
        microphone, speaker = self.levels(self.record())
        self.assertGreater(microphone, 1000)
        self.assertGreater(speaker, 1000)

    def test_after_remove_and_a_restart_the_program_says_the_device_is_missing(self):
        self.play_both()
        self.pipewire.run_script()
        self.pipewire.restart()
        result = self.pipewire.run_script("--remove")
        self.assertIn("removed", result.stdout)
        self.assertEqual(self.pipewire.device_nodes(), [])  # also what the configuration made
        self.assertFalse(os.path.exists(self.config_file("pipewire", "pipewire.conf.d",
                                                         "talvik-input.conf")))
        self.assertFalse(os.path.exists(self.config_file("alsa", "asoundrc")))
        self.pipewire.restart(device=False)
        self.assertEqual(self.pipewire.device_nodes(), [])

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
