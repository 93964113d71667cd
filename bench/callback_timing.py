"""How long the program's audio callback takes on the audio graph's real-time thread, beside
ffmpeg's own JACK capture on the same server in the same run: both record the same stereo device
for a while, under stress-ng, with JACK in real-time mode, each with the timing library
(bench/callback_timing.c) preloaded. Prints each one's cycles, the longest and how many took over
a millisecond, and the ratio of the longest.

    python3 bench/callback_timing.py SECONDS TALVIK TIMING_LIBRARY

TONE_CLIENT names the JACK fixture client (build/tools/jack_tone_client)."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "blackbox"))
import harness  # noqa: E402


class Run(unittest.TestCase):
    def runTest(self):  # unittest wants one; the work is in measure()
        pass

    def measure(self, seconds, binary, library):
        session = harness.Session(self)
        out = tempfile.mkdtemp(prefix="talvik-timing-")
        try:
            env = session.env
            session.jackd = session.start(["jackd", "-n", env["JACK_DEFAULT_SERVER"], "-R", "-d",
                                           "dummy", "-r", "48000", "-p", "256"], env=env)
            session.tone = session.start([harness.TONE_CLIENT, "Talvik Input", "440:0.3",
                                          "1000:0.3"], quiet=False, env=env)
            self.assertEqual(session.tone.stdout.readline().strip(), b"ready")
            stress = session.start(["stress-ng", "--cpu", "2", "--io", "1", "--vm", "1",
                                    "--vm-bytes", "1G"])

            ffmpeg = session.start(["ffmpeg", "-v", "error", "-f", "jack", "-channels", "2", "-i",
                                    "ffmpeg_capture", "-f", "null", "-"],
                                   env=dict(env, LD_PRELOAD=library,
                                            CALLBACK_TIMING=os.path.join(out, "ffmpeg")))
            harness.wait_for(lambda: b"ffmpeg_capture:input_2" in subprocess.run(
                ["jack_lsp"], env=env, capture_output=True).stdout, "ffmpeg's ports", self)
            for port in (1, 2):
                subprocess.run(["jack_connect", "Talvik Input:out_%d" % port,
                                "ffmpeg_capture:input_%d" % port], env=env, check=True)

            env.update(LD_PRELOAD=library, CALLBACK_TIMING=os.path.join(out, "talvik"))
            program, window = session.start_recording(binary)
            del env["LD_PRELOAD"], env["CALLBACK_TIMING"]
            session.wait_for_recorded(1)
            time.sleep(seconds)  # the span measured

            ffmpeg.stdin.write(b"q")
            ffmpeg.stdin.flush()
            ffmpeg.wait(60)
            session.stop_recording(window)
            dialog = session.wait_for_window("^Anmeldung$", timeout=60)
            session.focus(dialog)
            session.xdotool("key", "Escape")
            self.assertEqual(session.close_until_gone(session.wait_for_window("^Talvik$"),
                                                      program), 0)
            stress.terminate()
            results = {}
            for name in ("talvik", "ffmpeg"):
                with open(os.path.join(out, name)) as result:
                    cycles, over, longest = result.read().split()
                results[name] = (int(cycles), int(over), float(longest))
                print("%s: %s cycles, longest %.3f ms, %s over 1 ms"
                      % (name, cycles, float(longest), over))
            print("longest callback, Talvik/ffmpeg: %.2f"
                  % (results["talvik"][2] / results["ffmpeg"][2]))
        finally:
            session.close()


if __name__ == "__main__":
    Run().measure(float(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3]))
