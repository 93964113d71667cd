"""Meetings that did not reach the service survive the program: killed during a recording, or
the window closed during one, the next start offers what was captured."""

import os
import signal
import time
import unittest

from end_to_end_test import PROGRAM, decode, make_certificates, start_service
from harness import Session


class Recovery(unittest.TestCase):
    def setUp(self):
        make_certificates()
        self.session = Session(self)
        self.addCleanup(self.session.close)
        self.store = os.path.join(self.session.home, "service-store")
        start_service(self.session, self.store, "anna@example.org:pw")
        self.session.start_jack()
        self.wav = os.path.join(self.session.home, "Documents", "Talvik", "temp_recording.wav")

    def record(self, seconds):
        """Starts the program and a recording; returns the program after `seconds`."""
        program, window = self.session.start_recording(PROGRAM)
        time.sleep(seconds)
        return program, window

    def test_killed_during_a_recording_the_next_start_submits_what_was_captured(self):
        s = self.session
        program, _ = self.record(4)
        program.send_signal(signal.SIGKILL)
        program.wait(15)

        s.run_program(PROGRAM)
        question = s.wait_for_window("^Aufnahme wiederherstellen$")
        s.focus(question)
        s.xdotool("key", "Return")  # "Einreichen" is the default
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.focus(dialog)
        s.xdotool("mousemove", "--window", dialog, 150, 20, "click", "1")
        s.xdotool("type", "--delay", "20", "anna@example.org")
        s.xdotool("key", "Tab")
        s.xdotool("type", "--delay", "20", "pw")
        s.xdotool("key", "Return")

        upload = os.path.join(self.store, "upload-1", "output.mp3")
        deadline = time.monotonic() + 30
        while not os.path.exists(upload) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        channels, seconds = decode(upload)
        self.assertEqual(channels, 2)
        self.assertGreaterEqual(seconds, 4 - 2)  # at most the last two seconds are lost
        self.assertLessEqual(seconds, 4.5)
        self.assertFalse(os.path.exists(self.wav))

    def test_window_closed_during_a_recording_is_offered_until_answered(self):
        s = self.session
        program, window = self.record(2.5)
        s.close_window(window)
        self.assertEqual(program.wait(5), 0)
        # Stereo at 48 kHz: the 2.5 s are on the disk, less at most a second.
        self.assertGreater(os.path.getsize(self.wav), 44 + 1.5 * 48000 * 4)

        for _ in range(2):  # "Später" (Escape) keeps it for the next start
            program = s.run_program(PROGRAM)
            question = s.wait_for_window("^Aufnahme wiederherstellen$")
            s.focus(question)
            s.xdotool("key", "Escape")
            window = s.wait_for_window("^Talvik$")
            s.close_window(window)
            self.assertEqual(program.wait(15), 0)
            self.assertTrue(os.path.exists(self.wav))
        self.assertFalse(os.path.exists(self.store) and os.listdir(self.store))


if __name__ == "__main__":
    unittest.main(verbosity=2)
