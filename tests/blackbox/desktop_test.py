"""Warnings that reach a user who looks at the meeting, not at Talvik: the built program with a
real notification server (dunst) and a real tray (trayer) on a private session bus under Xvfb,
and the same program with no bus at all."""

import os
import re
import subprocess
import time
import unittest

from end_to_end_test import PROGRAM, make_certificates, start_service
from harness import TALVIK_BIN, Session, wait_for

# Told by the moment the silence began, which stays true while it lasts.
SILENCE = r"^Seit (\d\d:\d\d) Uhr kein Ton von „Talvik Input“\. Ist das Mikrofon stummgeschaltet\?$"


class Desktop(unittest.TestCase):
    def setUp(self):
        self.session = Session(self)
        self.addCleanup(self.session.close)

    def displayed(self):
        return self.session.notifications_shown()

    def calls(self):
        """The Notify and CloseNotification calls so far: (member, [arguments])."""
        with open(self.session.desktop_log) as log:
            text = log.read()
        found = []
        for block in re.split(r"\n(?=\S)", text):
            member = re.search(r"member=(Notify|CloseNotification)$", block.split("\n")[0])
            if member:
                found.append((member.group(1), re.findall(r'^\s+(?:string "(.*)"|uint32 (\d+))',
                                                          block, re.M)))
        return [(member, [a or b for a, b in arguments]) for member, arguments in found]

    def notified(self, body):
        """The Notify calls with an argument that matches `body`, a regular expression."""
        return [arguments for member, arguments in self.calls()
                if member == "Notify" and any(re.match(body, a) for a in arguments)]

    def test_silence_is_notified_after_10_s_and_withdrawn_when_the_sound_returns(self):
        s = self.session
        s.start_desktop(tray=False)
        s.start_jack()
        program, window = s.start_recording()
        s.wait_for_recorded(1)

        s.play("silence")
        silent_since = time.monotonic()
        began = time.time()
        wait_for(lambda: self.notified(SILENCE) and self.displayed() == 1,
                 "notification of the silence", self, 60)
        # Not before the ten seconds; a busy machine may take longer, and the text says ten.
        print("notified %.1f s after the device fell silent" % (time.monotonic() - silent_since))
        self.assertGreaterEqual(time.monotonic() - silent_since, 9.5)
        arguments = self.notified(SILENCE)[0]
        self.assertEqual(arguments[:4], ["Talvik", "0", "talvik", "Kein Ton"])
        told = re.match(SILENCE, arguments[4]).group(1)
        self.assertIn(told, [time.strftime("%H:%M", time.localtime(began + d)) for d in (-60, 0, 60)])

        s.play("sound")
        wait_for(lambda: self.displayed() == 0, "the notification withdrawn", self, 30)
        self.assertEqual([member for member, _ in self.calls()], ["Notify", "CloseNotification"])

        # Silent again: one notification again, not a second one beside the first.
        s.play("silence")
        wait_for(lambda: len(self.notified(SILENCE)) == 2, "second notification", self, 60)
        self.assertEqual(self.displayed(), 1)
        s.stop_recording(window)
        s.wait_for_window("^Anmeldung$", timeout=60)
        wait_for(lambda: self.displayed() == 0, "the warning withdrawn at the stop", self, 30)
        self.assertIsNone(program.poll())

    def test_the_tray_icon_brings_the_window_and_its_menu_ends_the_recording(self):
        s = self.session
        s.start_desktop(notifications=False)
        s.start_jack()
        program, window = s.start_recording()
        icon = s.tray_icon_of(program)

        # Another window in front, as the meeting's is: a click on the icon brings Talvik's.
        s.other_window_in_front()
        s.xdotool("mousemove", "--window", icon, 5, 5, "click", "1")
        wait_for(lambda: s.focused() == window, "the window in front", self, 15)

        s.wait_for_recorded(1)
        # The menu: "Fenster anzeigen", "Aufnahme beenden".
        s.choose_from_menu(icon, 5, 5, "Down", "Down", "Return")
        s.wait_for_window("^Anmeldung$", timeout=60)
        self.assertIsNone(program.poll())

    def test_started_with_the_session_the_window_hides_on_close_and_beenden_ends(self):
        """In a tray the background start shows no window; closing the opened window hides it and
        the recording goes on; "Talvik beenden" in the tray's menu asks first, and ends Talvik
        once the user says so, and what it recorded stays on the disk for the next start."""
        s = self.session
        s.start_desktop(notifications=False)
        s.start_jack()
        program = s.start([TALVIK_BIN, "--background"], quiet=False, env=s.env)
        icon = s.tray_icon_of(program)
        self.assertEqual(subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                         "^Talvik$"], env=s.env, capture_output=True,
                                        text=True).stdout.split(), [], "a window at the login")
        s.xdotool("mousemove", "--window", icon, 5, 5, "click", "1")
        window = s.wait_for_window("^Talvik$")
        s.focus(window)
        s.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
        s.wait_for_recorded(1)
        s.close_window(window)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                         "^Talvik$"], env=s.env, capture_output=True,
                                        text=True).stdout.split() == [],
                 "the window hidden", self, 30)
        recorded = s.wait_for_recorded(s.wav_seconds() + 1)
        self.assertIsNone(program.poll(), "closing the window ended the recording")

        # While recording: "Fenster anzeigen", "Aufnahme beenden", "Meetings erkennen",
        # "Bei der Anmeldung starten", "Talvik beenden".
        s.choose_from_menu(icon, 5, 5, "Down", "Down", "Down", "Down", "Down", "Return")
        question = s.wait_for_window("^Aufnahme läuft$")
        self.assertIsNone(program.poll(), "Talvik ended without asking")
        s.focus(question)
        s.xdotool("key", "alt+b")  # "Talvik beenden"
        self.assertEqual(program.wait(60), 0)
        self.assertGreaterEqual(s.wav_seconds(), recorded, "the recording left the disk")

    def test_the_uploads_outcome_is_notified_only_to_a_user_who_looks_elsewhere(self):
        s = self.session
        s.start_desktop(tray=False)
        make_certificates()
        answer = os.path.join(s.home, "answer")
        service = start_service(s, os.path.join(s.home, "service-store"), "anna@example.org:pw",
                                hold=answer)
        s.start_jack()
        program, window = s.start_recording(PROGRAM)
        alone = len(s.windows_shown())

        def upload(looking_elsewhere):
            s.wait_for_recorded(1)
            s.stop_recording(window)
            dialog = s.wait_for_window("^Anmeldung$", timeout=60)
            if looking_elsewhere:  # the second time: the address is remembered
                s.focus(dialog)
                s.xdotool("type", "--delay", "20", "pw")
                s.xdotool("key", "Return")
            else:
                s.log_in(dialog, "anna@example.org", "pw")
            self.assertTrue(service.stdout.readline().startswith(b"accepted upload"))
            self.assertEqual(service.stdout.readline().strip(), b"holding")
            wait_for(lambda: len(s.windows_shown()) > alone, "the upload's progress", self)
            # The answer comes while the user looks at the meeting's window, or at Talvik's.
            if looking_elsewhere:
                s.other_window_in_front()
            else:
                s.focus(window)
            open(answer, "w").close()
            wait_for(lambda: len(s.windows_shown()) == alone, "the upload's end", self)
            os.remove(answer)

        upload(looking_elsewhere=False)
        s.focus(window)
        s.xdotool("mousemove", "--window", window, 150, 67, "click", "1")  # "Aufzeichnen"
        upload(looking_elsewhere=True)
        # Told once: the first upload's notification would have come before this one's.
        wait_for(lambda: self.notified("Meeting erfolgreich hochgeladen!"), "the outcome notified",
                 self, 60)
        self.assertEqual(len(self.notified("Meeting erfolgreich hochgeladen!")), 1,
                         "notified while the user looked at Talvik")
        self.assertIsNone(program.poll())

    def test_without_a_bus_it_records_and_submits_as_before(self):
        s = self.session
        make_certificates()
        store = os.path.join(s.home, "service-store")
        start_service(s, store, "anna@example.org:pw")
        s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.home, "no-bus")
        s.start_jack()
        program, window = s.start_recording(PROGRAM)
        s.wait_for_recorded(1)
        s.play("silence")  # a warning with nowhere to go but the window
        s.wait_for_recorded(s.wav_seconds() + 11)
        s.stop_recording(window)
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.log_in(dialog, "anna@example.org", "pw")
        wait_for(lambda: os.path.exists(os.path.join(store, "upload-1")), "upload", self)
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
