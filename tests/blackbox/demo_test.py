"""The demo command as a newcomer runs it: it opens Talvik against the simulated device and the
stand-in service, a demo login uploads, and closing the window stops all it started."""

import os
import re
import subprocess
import unittest

from harness import Session, wait_for

SOURCE_DIR = os.environ["SOURCE_DIR"]
BUILD_DIR = os.environ["BUILD_DIR"]
UPLOADS = os.path.join(BUILD_DIR, "demo", "uploads")


def uploads():
    # Only whole ones: the stand-in writes each under a hidden name first.
    names = os.listdir(UPLOADS) if os.path.isdir(UPLOADS) else []
    return {name for name in names if name.startswith("upload-")}


def still_running(pattern):
    return subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0


class Demo(unittest.TestCase):
    def test_demo_uploads_and_stops_everything_when_closed(self):
        session = Session(self)
        self.addCleanup(session.close)
        before = uploads()
        env = dict(session.env, TALVIK_BUILD_DIR=BUILD_DIR)
        env.pop("JACK_DEFAULT_SERVER")  # the demo runs a server of its own
        demo = session.start([os.path.join(SOURCE_DIR, "scripts", "demo.sh")], env=env)

        window = session.wait_for_window("^Talvik$", timeout=120)
        session.focus(window)
        session.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
        session.wait_for_recorded(1)
        session.xdotool("mousemove", "--window", window, 150, 98, "click", "1")
        dialog = session.wait_for_window("^Anmeldung$", timeout=60)
        session.focus(dialog)
        session.xdotool("type", "--delay", "20", "demo@talvik.example")
        session.xdotool("key", "Tab")
        session.xdotool("type", "--delay", "20", "demo")
        session.xdotool("key", "Return")

        wait_for(lambda: uploads() != before, "upload", self)
        new = uploads() - before
        self.assertEqual(len(new), 1, "the stand-in kept more than one upload")
        self.assertGreater(os.path.getsize(os.path.join(UPLOADS, new.pop(), "output.mp3")), 0)
        self.assertEqual(session.close_until_gone(window, demo), 0)
        # This demo's own processes: other runs may have theirs.
        demo_dir = re.escape(os.path.join(BUILD_DIR, "demo"))
        for pattern in ("jackd -n talvik-%d-demo" % demo.pid, "stub_service .*" + demo_dir,
                        "jack_tone_client Talvik Input --loop " + demo_dir):
            self.assertFalse(still_running(pattern), pattern + " still runs")


if __name__ == "__main__":
    unittest.main(verbosity=2)
