"""One Talvik per user: a second start with the same home brings the running window to the front
and ends, whatever the running one does; a program that was killed leaves nothing that keeps the
next start out."""

import os
import signal
import subprocess
import unittest

from harness import Session, wait_for


class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.session = Session(self)
        self.addCleanup(self.session.close)
        self.session.start_jack()

    def windows_named(self, name):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                              env=self.session.env, capture_output=True, text=True).stdout.split()

    def start_again(self):
        """A second start, which must end by itself with 0 and bring the first to the front."""
        second = self.session.run_program()
        self.assertEqual(second.wait(60), 0)
        wait_for(lambda: self.session.focused() == self.window, "running window in front", self,
                 15)
        self.assertEqual(len(self.windows_named("^Talvik$")), 1)
        self.assertEqual(self.windows_named("^Aufnahme wiederherstellen$"), [])

    def test_a_second_start_while_recording_leaves_the_meeting_alone(self):
        s = self.session
        program, self.window = s.start_recording()
        s.wait_for_recorded(1)
        self.session.other_window_in_front()
        self.start_again()

        # The recording went on, and its stop is the one the user expects.
        recorded = s.wav_seconds()
        s.wait_for_recorded(recorded + 1)
        s.stop_recording(self.window)
        s.wait_for_window("^Anmeldung$", timeout=60)
        self.assertIsNone(program.poll())

    def test_a_second_start_while_idle_shows_the_window_that_runs(self):
        s = self.session
        program = s.run_program()
        self.window = s.wait_for_window("^Talvik$")
        self.session.other_window_in_front()
        self.start_again()
        self.assertEqual(s.close_until_gone(self.window, program), 0)

        # Closed, it no longer counts: the next start opens a window of its own.
        program = s.run_program()
        self.window = s.wait_for_window("^Talvik$")
        self.assertEqual(s.close_until_gone(self.window, program), 0)

    def test_the_lock_of_a_killed_program_is_taken_over_at_once(self):
        s = self.session
        program = s.run_program()
        s.wait_for_window("^Talvik$")
        program.send_signal(signal.SIGKILL)
        program.wait(60)
        self.assertTrue(os.path.exists(os.path.join(
            s.home, ".local", "share", "Talvik", "talvik.lock")))

        program = s.run_program()
        self.window = s.wait_for_window("^Talvik$")
        self.session.other_window_in_front()
        self.start_again()  # and the new owner is the one that counts
        self.assertEqual(s.close_until_gone(self.window, program), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
