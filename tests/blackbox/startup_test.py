"""Start-up of the built program, as a user sees it."""

import os
import unittest

from harness import Session, wait_for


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

    @staticmethod
    def holds_jack_client(program):
        """libjack maps a semaphore for each client it has open on the server; PortAudio's client
        is named after it."""
        with open("/proc/%d/maps" % program.pid) as maps:
            return any("jack_sem" in line and line.rstrip().endswith("_PortAudio")
                       for line in maps)


if __name__ == "__main__":
    unittest.main(verbosity=2)
