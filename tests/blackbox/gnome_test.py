"""The built program on the desktop most users have: GNOME Shell on Wayland, where Qt runs
natively, there is no tray, and a notification's buttons show only while the pointer is over its
banner."""

import os
import shutil
import tempfile
import time
import unittest

from Xlib import Xutil, display

from gnome import GnomeDesktop
from harness import TALVIK_BIN, Session, wait_for
from pipewire_test import MICROPHONE_CLIENT, PipeWireSession

QUESTION = "Aufnahme läuft"


class Gnome(unittest.TestCase):
    def setUp(self):
        self.session = Session(self, x_server=False)
        self.addCleanup(self.session.close)
        self.gnome = GnomeDesktop(self.session)

    def start_program(self, *arguments):
        s = self.session
        program = s.start([TALVIK_BIN, *arguments], quiet=False, env=s.env)
        return program

    def questions(self, program):
        return [w for w in self.gnome.windows(program.pid) if w["title"] == QUESTION]

    def end_without_upload(self, program, window):
        """"Aufnahme beenden", the login given up, the window closed: the program ends."""
        g = self.gnome
        g.close(window)
        g.focus(g.window(QUESTION, program.pid))
        g.key("Return")  # "Aufnahme beenden", the default
        g.focus(g.window("Anmeldung", program.pid, timeout=60))
        g.key("Escape")
        wait_for(lambda: not any(g.inhibited().values()), "the desktop let go", self)
        wait_for(lambda: [w for w in g.windows(program.pid) if w["title"] == "Talvik"] and
                 len(g.windows(program.pid)) == 1, "the login closed", self)
        g.close(g.window("Talvik", program.pid))
        self.assertEqual(program.wait(30), 0)

    def test_a_recording_holds_off_logout_suspend_and_idle_and_closing_the_window_asks(self):
        s, g = self.session, self.gnome
        s.start_jack()
        program = self.start_program()
        window = g.window("Talvik", program.pid)
        self.assertTrue(window["wayland"], "Qt did not run natively on Wayland")
        self.assertEqual(g.inhibited(), {1: False, 4: False, 8: False})
        g.focus(window)
        g.key("space")  # "Aufzeichnen", which has the focus
        s.wait_for_recorded(0.5)
        wait_for(lambda: all(g.inhibited().values()), "logout, suspend and idle held off", self)
        inhibitor = g.call("org.gnome.SessionManager", "/org/gnome/SessionManager",
                           "org.gnome.SessionManager.GetInhibitors").split("'")[1]
        self.assertEqual(g.call("org.gnome.SessionManager", inhibitor,
                                "org.gnome.SessionManager.Inhibitor.GetAppId"), "('talvik',)")
        print("[ figure ] held during the recording: %s" % g.inhibited())

        # Closed as the window's close button does: Talvik asks, and records on meanwhile.
        g.close(window)
        g.window(QUESTION, program.pid)
        asked_at = s.wav_seconds()
        s.wait_for_recorded(asked_at + 1)
        self.assertIsNone(program.poll())
        g.focus(g.window(QUESTION, program.pid))
        g.key("Escape")  # "Weiter aufnehmen"
        wait_for(lambda: not self.questions(program), "the question answered", self)
        s.wait_for_recorded(s.wav_seconds() + 0.5)
        self.assertTrue(all(g.inhibited().values()))

        self.end_without_upload(program, window)
        print("[ figure ] held after the recording: %s" % g.inhibited())

    def test_started_with_the_session_the_window_shows_minimized_and_a_late_device_is_offered(self):
        """The autostart entry's start without a tray: the device set up long after, found; the
        window in the overview, minimized; the offer's banner clicked brings it."""
        s, g = self.session, self.gnome
        pipewire = PipeWireSession(s, own_bus=False)
        tones = tempfile.mkdtemp(prefix="talvik-tones-")
        self.addCleanup(shutil.rmtree, tones, ignore_errors=True)
        self.addCleanup(pipewire.stop)
        pipewire.fake_microphone(tones, "microphone", 440)
        program = self.start_program("--background")
        # Talvik waits for its device: it looks a few times after each change of the places
        # where a device shows, for half a minute. The device comes once those looks have long
        # run out, as after a user read the notification and set it up.
        until = time.monotonic() + 45
        wait_for(lambda: program.poll() is not None or time.monotonic() >= until,
                 "45 s of waiting", self, timeout=60)
        self.assertIsNone(program.poll())
        pipewire.run_script()
        g.window("Talvik", program.pid, timeout=60)
        # Shown, then minimized as soon as the compositor knows it.
        wait_for(lambda: [w for w in g.windows(program.pid)
                          if w["title"] == "Talvik" and w["minimized"] and not w["focused"]],
                 "the window minimized", self)

        meeting = s.start([MICROPHONE_CLIENT, "Firefox"], quiet=False, env=s.env)
        self.assertEqual(meeting.stdout.readline().strip(), b"ready")
        offers = []
        wait_for(lambda: offers.extend(n for n in g.notifications()
                                       if n["title"] == "Meeting erkannt") or offers,
                 "the offer", self)
        offer = offers[0]
        print("[ figure ] the offer in the shell: %s" % offer)
        self.assertEqual(offer["actions"], ["Aufzeichnen", "Nicht jetzt"])
        self.assertTrue(offer["resident"])
        self.assertEqual(offer["urgency"], 3)  # the shell's CRITICAL: its banner stays
        wait_for(lambda: g.banner() == "Meeting erkannt", "the offer's banner", self)
        self.assertEqual(s.wav_seconds(), 0, "recorded before the user said so")

        g.click_banner()
        wait_for(lambda: [w for w in g.windows(program.pid) if w["title"] == "Talvik" and
                          not w["minimized"] and w["focused"]], "the window in front", self)
        g.key("space")  # "Aufzeichnen" in the window, beside the offer
        s.wait_for_recorded(1)
        wait_for(lambda: not [n for n in g.notifications() if n["title"] == "Meeting erkannt"],
                 "the offer taken back", self)
        self.end_without_upload(program, g.window("Talvik", program.pid))

    def test_a_second_start_brings_the_window_in_front(self):
        s, g = self.session, self.gnome
        s.start_jack()
        program = self.start_program()
        # The compositor gives the new window the focus a moment after it shows it (on a busy
        # machine, after another window could have taken it).
        wait_for(lambda: [w for w in g.windows(program.pid) if w["title"] == "Talvik" and
                          w["focused"]], "the new window in front", self)
        # Another program's window in front, through XWayland.
        os.environ["XAUTHORITY"] = s.env["XAUTHORITY"]  # python-xlib reads it from here
        other_display = display.Display(s.env["DISPLAY"])
        self.addCleanup(other_display.close)
        screen = other_display.screen()
        other = screen.root.create_window(0, 0, 400, 300, 0, screen.root_depth)
        other.set_wm_name("Meeting")
        other.set_wm_hints(flags=Xutil.InputHint, input=1)
        other.map()
        other_display.sync()
        g.focus(g.window("Meeting"))
        self.assertFalse([w for w in g.windows(program.pid) if w["focused"]])

        self.assertEqual(self.start_program().wait(30), 0)
        wait_for(lambda: [w for w in g.windows(program.pid) if w["title"] == "Talvik" and
                          w["focused"]], "Talvik's window in front", self)
        g.close(g.window("Talvik", program.pid))
        self.assertEqual(program.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
