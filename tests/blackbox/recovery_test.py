"""Meetings that did not reach the service survive the program: killed during a recording, or
ended by the session during one, the next start offers what was captured."""

import os
import signal
import unittest

from end_to_end_test import PROGRAM, decode, make_certificates, start_service
from harness import Session, wait_for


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
        """Starts the program and a recording; returns the program once the recording file
        holds `seconds` of audio."""
        program, window = self.session.start_recording(PROGRAM)
        self.session.wait_for_recorded(seconds)
        return program, window

    def test_killed_during_a_recording_the_next_start_submits_what_was_captured(self):
        s = self.session
        program, _ = self.record(2)
        program.send_signal(signal.SIGKILL)
        program.wait(60)
        on_disk = s.wav_seconds()
        self.assertGreaterEqual(on_disk, 2)

        s.run_program(PROGRAM)
        question = s.wait_for_window("^Aufnahme wiederherstellen$")
        s.focus(question)
        s.xdotool("key", "Return")  # "Hochladen" is the default
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.log_in(dialog, "anna@example.org", "pw")

        upload = os.path.join(self.store, "upload-1")  # complete once it exists
        wait_for(lambda: os.path.exists(upload), "upload", self)
        channels, seconds = decode(os.path.join(upload, "output.mp3"))
        self.assertEqual(channels, 2)
        self.assertAlmostEqual(seconds, on_disk, delta=0.03)  # all that the disk held
        self.assertFalse(os.path.exists(self.wav))

    def test_ended_by_the_session_during_a_recording_is_offered_until_answered(self):
        s = self.session
        program, window = self.record(1.5)
        # Closing the window only asks; the recording goes on meanwhile.
        s.close_window(window)
        s.wait_for_window("^Aufnahme läuft$")
        s.wait_for_recorded(s.wav_seconds() + 0.5)
        self.assertIsNone(program.poll())
        on_disk = s.wav_seconds()
        # The session ends (a logout that could not be held off): Talvik is asked to end.
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(60), 0)
        # Ending writes what was captured: the file only grew.
        self.assertGreaterEqual(s.wav_seconds(), on_disk)

        for _ in range(2):  # "Später" (Escape) keeps it for the next start
            program = s.run_program(PROGRAM)
            question = s.wait_for_window("^Aufnahme wiederherstellen$")
            s.focus(question)
            s.xdotool("key", "Escape")
            window = s.wait_for_window("^Talvik$")
            self.assertEqual(s.close_until_gone(window, program), 0)
            self.assertTrue(os.path.exists(self.wav))
        self.assertFalse(os.path.exists(self.store) and os.listdir(self.store))


if __name__ == "__main__":
    unittest.main(verbosity=2)
