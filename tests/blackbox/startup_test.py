"""Start-up of the built program, as a user sees it."""

import os
import unittest

from harness import Session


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
