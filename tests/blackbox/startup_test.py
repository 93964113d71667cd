"""Start-up of the built program, as a user sees it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import TALVIK_BIN, Session, wait_for


class StartUp(unittest.TestCase):
    def setUp(self):
        self.session = Session(self)
        self.addCleanup(self.session.close)

    def test_missing_device_shows_the_error_and_exits_with_1(self):
        program = self.session.run_program()  # no JACK server, no such device
        box = self.session.wait_for_window("^Fehler$")
        self.session.focus(box)
        self.session.xdotool("key", "Return")
        self.assertEqual(program.wait(60), 1)
        self.assertFalse(os.path.exists(os.path.join(self.session.home, "Documents", "Talvik")))
        # Probing for ALSA cards and a JACK server says nothing on the terminal.
        errors = program.stderr.read().decode(errors="replace")
        for noise in ("ALSA lib", "jack server", "Cannot connect to server"):
            self.assertNotIn(noise, errors)

    def test_with_the_device_the_window_opens_and_closing_it_exits_with_0(self):
        self.session.start_jack()
        program = self.session.run_program()
        window = self.session.wait_for_window("^Talvik$")
        self.assertTrue(os.path.isdir(os.path.join(self.session.home, "Documents", "Talvik")))
        self.assertEqual(self.session.close_until_gone(window, program), 0)

    def test_the_audio_server_is_held_only_while_recording(self):
        self.session.start_jack()
        program = self.session.run_program()
        window = self.session.wait_for_window("^Talvik$")
        self.assertFalse(self.holds_jack_client(program))
        self.session.focus(window)
        self.session.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
        self.session.wait_for_recorded(0.5)
        self.assertTrue(self.holds_jack_client(program))
        self.session.stop_recording(window)
        self.session.wait_for_window("^Anmeldung$")
        wait_for(lambda: not self.holds_jack_client(program), "the JACK client released", self)

    def test_started_with_the_session_without_the_device_it_waits_says_so_and_finds_it(self):
        """The background start when "Talvik Input" does not come: no box, no exit, after half a
        minute a notification with the remedy, and the device found when it comes at last."""
        s = self.session
        s.start_desktop(notifications=False, tray=False)  # a session bus only
        notifications = s.start([os.environ["NOTIFICATION_STAND_IN"]], quiet=False, env=s.env)
        self.assertEqual(notifications.stdout.readline().strip(), b"ready")
        started = time.monotonic()
        program = s.start([TALVIK_BIN, "--background"], quiet=False, env=s.env)
        line = notifications.stdout.readline().decode().rstrip("\n")  # waits for it
        waited = time.monotonic() - started
        print("[ figure ] told of the missing device after %.1f s" % waited)
        kind, rest = line.split(" ", 1)
        _, title, body, _ = rest.split("\t")
        self.assertEqual(kind, "notify")
        self.assertIn("„Talvik Input“ fehlt.", body)
        self.assertIn("talvik-input", body)
        self.assertGreaterEqual(waited, 29)
        self.assertIsNone(program.poll(), "the background start ended")
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Fehler$|^Talvik$"],
                               env=s.env, capture_output=True, text=True).stdout.split()
        self.assertEqual(found, [], "a box or a window at the login")

        # The user sets the device up as told, once Talvik's looks after its start have long run
        # out: a JACK server that comes now is found, and the window shows (minimized, without a
        # tray).
        until = started + 45
        wait_for(lambda: program.poll() is not None or time.monotonic() >= until,
                 "45 s after the start", self, timeout=60)
        s.start_jack()
        s.wait_for_window("^Talvik$", timeout=60)
        self.assertIsNone(program.poll())

    def test_a_copy_in_a_folder_others_may_write_is_not_started_with_the_session(self):
        """Run once from an unpacked copy under /tmp: another account could put its own
        program at that path once /tmp is emptied, and the session would start it as the user."""
        s = self.session
        s.start_jack()
        copy = tempfile.mkdtemp(prefix="talvik-copy-")
        self.addCleanup(shutil.rmtree, copy, ignore_errors=True)
        program_file = os.path.join(copy, "talvik")
        shutil.copy(TALVIK_BIN, program_file)
        program = s.start([program_file], quiet=False, env=s.env)
        window = s.wait_for_window("^Talvik$")
        s.focus(window)
        # The window's context menu: "Meetings erkennen", "Bei der Anmeldung starten".
        s.choose_from_menu(window, 150, 20, "Down", "Down", "Return")
        box = s.wait_for_window("^Bei der Anmeldung starten$")
        entry = os.path.join(s.home, ".config", "autostart", "talvik.desktop")
        self.assertFalse(os.path.exists(entry))
        s.focus(box)
        s.xdotool("key", "Return")
        wait_for(lambda: not subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Bei der Anmeldung starten$"],
            env=s.env, capture_output=True, text=True).stdout.split(), "the box closed", self)
        self.assertEqual(s.close_until_gone(window, program), 0)
        self.assertFalse(os.path.exists(entry))

    def test_a_fifo_at_the_autostart_entrys_name_holds_no_start_up(self):
        """Talvik reads its autostart entry at every start; a FIFO another program put there
        would hold an open that blocks for ever, and the start with it."""
        s = self.session
        s.start_jack()
        config = os.path.join(s.home, ".config")
        os.makedirs(os.path.join(config, "Talvik"))
        with open(os.path.join(config, "Talvik", "Talvik.conf"), "w") as settings:
            settings.write("[startup]\nwith_session=true\n")
        os.makedirs(os.path.join(config, "autostart"))
        os.mkfifo(os.path.join(config, "autostart", "talvik.desktop"))
        program = s.run_program()
        window = s.wait_for_window("^Talvik$", timeout=60)
        self.assertEqual(s.close_until_gone(window, program), 0)

    @staticmethod
    def holds_jack_client(program):
        """libjack maps a semaphore for each client it has open on the server; PortAudio's client
        is named after it."""
        with open("/proc/%d/maps" % program.pid) as maps:
            return any("jack_sem" in line and line.rstrip().endswith("_PortAudio")
                       for line in maps)


if __name__ == "__main__":
    unittest.main(verbosity=2)
