"""The watch on the microphone, measured from outside on a headless PipeWire desktop
(scripts/talvik-input.sh): the idle program's CPU and its threads' wake-ups with "Meetings
erkennen" on against the same program with it off, and with it on while the PulseAudio side of
PipeWire (pipewire-pulse) is not running; and the time from a meeting program's start
(tools/microphone_client) until the offer reaches the desktop's notification service
(tools/notification_stand_in).

    python3 bench/meeting_watch.py SECONDS TALVIK MICROPHONE_CLIENT NOTIFICATION_STAND_IN"""

import os
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
os.environ.setdefault("SOURCE_DIR", ROOT)  # where pipewire_test finds scripts/talvik-input.sh
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from audio_server_restart import measure  # noqa: E402
from pipewire_test import PipeWireSession  # noqa: E402


class Run(unittest.TestCase):
    def runTest(self):  # unittest wants one; the work is in watch()
        pass

    def watch(self, seconds, talvik, client, stand_in, detect, server=True):
        session = harness.Session(self)
        try:
            pipewire = PipeWireSession(session)
            tones = tempfile.mkdtemp(prefix="talvik-tones-")
            pipewire.fake_microphone(tones, "microphone", 440)
            pipewire.run_script()
            if not server:
                pulse = pipewire.processes[-1]
                pulse.terminate()
                pulse.wait(10)
            if not detect:
                settings = os.path.join(session.home, ".config", "Talvik")
                os.makedirs(settings, exist_ok=True)
                with open(os.path.join(settings, "Talvik.conf"), "w") as conf:
                    conf.write("[meetings]\ndetect=false\n")
            notifications = session.start([stand_in], quiet=False, env=session.env)
            self.assertEqual(notifications.stdout.readline().strip(), b"ready")
            program = session.run_program(talvik)
            session.wait_for_window("^Talvik$")
            time.sleep(2)  # the start's own work done
            cpu, wakes = measure(program.pid, seconds)
            offered = None
            if detect and server:
                started = time.monotonic()
                session.start([client, "Firefox"], env=session.env)
                notifications.stdout.readline()
                offered = time.monotonic() - started
            return cpu, wakes, offered
        finally:
            session.close()


def main():
    seconds = float(sys.argv[1])
    talvik, client, stand_in = sys.argv[2:5]
    on = Run().watch(seconds, talvik, client, stand_in, True)
    off = Run().watch(seconds, talvik, client, stand_in, False)
    alone = Run().watch(seconds, talvik, client, stand_in, True, server=False)
    print("idle %.0f s on PipeWire, watch on: CPU %.2f %% of a core, %.2f wake-ups/s; "
          "watch off: %.2f %%, %.2f wake-ups/s; watch on without pipewire-pulse: %.2f %%, "
          "%.2f wake-ups/s" % (seconds, on[0], on[1], off[0], off[1], alone[0], alone[1]))
    print("ratio on/off: wake-ups %s" % ("%.2f" % (on[1] / off[1]) if off[1] else
                                         "n/a (%.2f and 0)" % on[1]))
    print("offer in the notification %.3f s after the meeting program started" % on[2])


if __name__ == "__main__":
    main()
