"""A whole meeting as a user records it: the built program, the simulated device playing two
tones and the stand-in service over HTTPS, driven by keyboard and mouse."""

import array
import os
import signal
import subprocess
import tempfile
import time
import unittest

import boundary
from harness import STUB_SERVICE, Session, wait_for

PROGRAM = os.environ["TALVIK_E2E_BIN"]
CA_DIR = os.environ["E2E_CA_DIR"]  # the program was built to trust ca.pem in here


def make_certificates():
    os.makedirs(CA_DIR, exist_ok=True)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=CA_DIR, check=True, capture_output=True)

    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Talvik E2E CA")
    openssl("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(CA_DIR, "server.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def start_service(session, store, login, hold=None):
    """Starts the stand-in service on a free port and points the program at it; with `hold`, each
    answer waits until that file exists. Returns the service."""
    service = session.start(
        [STUB_SERVICE, "--cert", os.path.join(CA_DIR, "server.pem"), "--key",
         os.path.join(CA_DIR, "server.key"), "--port", "0", "--store", store, "--login", login,
         *(["--hold", hold] if hold else [])],
        quiet=False)
    line = service.stdout.readline().decode().split()
    session.test.assertEqual(line[:2], ["listening", "on"], "the stand-in service did not start")
    session.env["TALVIK_E2E_URL"] = "https://localhost:%s/api/transcribe" % line[2]
    return service


def samples(path):
    """The first channel of an audio file as ffmpeg decodes it, at 48 kHz."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", "48000", "-f",
                          "s16le", "-"], capture_output=True, check=True, timeout=60).stdout
    return array.array("h", raw)


def silent_stretches(audio, rate=48000, least=0.5):
    """(start, length) in seconds of every stretch at least `least` long in which no sample
    reaches -40 dBFS."""
    stretches, start = [], None
    for i in range(0, len(audio), 480):  # in steps of 10 ms
        loud = max(map(abs, audio[i:i + 480])) > 328
        if not loud and start is None:
            start = i
        elif loud and start is not None:
            if (i - start) / rate >= least:
                stretches.append((start / rate, (i - start) / rate))
            start = None
    return stretches


def decode(path):
    """The channels of an audio file and its length, counted in the samples ffmpeg decodes."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=channels,sample_rate", "-of", "default=nw=1", path],
                           capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=") for line in probe.split())
    channels, rate = int(fields["channels"]), int(fields["sample_rate"])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"],
                         capture_output=True, check=True, timeout=60).stdout
    return channels, len(raw) / (2 * channels * rate)


class Meeting(unittest.TestCase):
    def setUp(self):
        make_certificates()
        self.session = Session(self)
        self.addCleanup(self.session.close)
        self.store = tempfile.mkdtemp(prefix="talvik-store-")
        start_service(self.session, self.store, "anna@example.org:Geheim-ö1")
        self.session.start_jack()

    def test_record_finish_log_in_and_upload(self):
        s = self.session
        program, window = s.start_recording(PROGRAM)
        recorded = s.wait_for_recorded(3)
        s.stop_recording(window)

        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        longest = time.monotonic() - s.jack_started  # the capture has ended by now
        s.log_in(dialog, "anna@example.org", "Geheim-ö1")

        upload = os.path.join(self.store, "upload-1")  # complete once it exists
        wait_for(lambda: os.path.exists(upload), "upload", self)
        with open(os.path.join(upload, "request.txt")) as request:
            lines = request.read().splitlines()
        size = os.path.getsize(os.path.join(upload, "output.mp3"))
        self.assertEqual(lines[0], "part username |  |  | 16")
        self.assertEqual(lines[1], "part password |  |  | " + str(len("Geheim-ö1".encode())))
        self.assertEqual(lines[2], "part meetingRecording | output.mp3 | audio/mp3 | " + str(size))
        self.assertEqual(lines[3], "username anna@example.org")

        channels, seconds = decode(os.path.join(upload, "output.mp3"))
        self.assertEqual(channels, 2)
        # At least what was on the disk at the stop, at most what the device can have played.
        self.assertGreaterEqual(seconds, recorded - 0.03)
        self.assertLessEqual(seconds, longest)
        local = os.path.join(s.home, "Documents", "Talvik", "output.mp3")
        with open(local, "rb") as mine, open(os.path.join(upload, "output.mp3"), "rb") as theirs:
            self.assertEqual(mine.read(), theirs.read())
        self.assertEqual(s.close_until_gone(window, program), 0)

    def test_a_stretch_the_program_stood_still_is_silence_of_its_length(self):
        """Talvik alone stopped for 5 s while the device plays on: what it never received is kept
        as silence of that length at its place, and the meeting goes on around it."""
        s = self.session
        program, window = s.start_recording(PROGRAM)
        s.wait_for_recorded(2)
        program.send_signal(signal.SIGSTOP)
        time.sleep(5)  # the stretch under test, not a wait for something
        program.send_signal(signal.SIGCONT)
        s.wait_for_recorded(9)
        s.stop_recording(window)
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        s.log_in(dialog, "anna@example.org", "Geheim-ö1")
        upload = os.path.join(self.store, "upload-1")
        wait_for(lambda: os.path.exists(upload), "upload", self)

        audio = samples(os.path.join(upload, "output.mp3"))
        stretches = silent_stretches(audio)
        print("[ figure ] silent stretches (start, length): %s" % stretches)
        self.assertEqual(len(stretches), 1, "not one stretch of silence")
        start, length = stretches[0]
        self.assertAlmostEqual(length, 5, delta=0.15)
        self.assertGreater(start, 1.5, "no sound before it")
        self.assertGreater(len(audio) / 48000 - (start + length), 1.5, "no sound after it")
        self.assertEqual(s.close_until_gone(window, program), 0)

    def test_a_meeting_longer_than_a_part_goes_on_and_every_part_is_uploaded(self):
        """Parts of three seconds: the device's tone goes on, so each countdown's end begins a
        new part on the same stream, and the stop uploads all of them after one login."""
        s = self.session
        program, window = s.start_recording(os.environ["TALVIK_E2E_PARTS_BIN"])
        aside = os.path.join(s.home, ".local", "share", "Talvik", "recordings")
        # The first part is set aside once the second is exported in its place: three parts are on the way.
        wait_for(lambda: os.path.isdir(aside) and len(os.listdir(aside)) == 1, "part 1 aside",
                 self)
        s.wait_for_recorded(1)
        s.stop_recording(window)
        dialog = s.wait_for_window("^Anmeldung$", timeout=60)
        longest = time.monotonic() - s.jack_started
        s.log_in(dialog, "anna@example.org", "Geheim-ö1")

        uploads = [os.path.join(self.store, "upload-%d" % n) for n in (1, 2, 3)]
        wait_for(lambda: all(map(os.path.exists, uploads)), "three uploads", self)
        lengths = [decode(os.path.join(upload, "output.mp3"))[1] for upload in uploads]
        print("[ figure ] the parts' lengths: %s s" % ", ".join("%.3f" % n for n in lengths))
        for length in lengths:
            self.assertLessEqual(length, 3.03, "a part longer than its countdown")
        self.assertGreater(lengths[0], 2.9, "the first part ended before its time")
        self.assertGreater(lengths[1], 2.9, "the second part ended before its time")
        # No second lost between the parts: together at most what the device played, and no
        # less than it played until the last part was under way.
        self.assertLessEqual(sum(lengths), longest)
        self.assertGreater(sum(lengths), 7)
        self.assertFalse(os.path.exists(os.path.join(self.store, "upload-4")))
        self.assertEqual(s.close_until_gone(window, program), 0)
        parts = [boundary.decode(os.path.join(upload, "output.mp3")) for upload in uploads]
        boundary.assert_cuts_as_clean_as_a_cut(self, parts, (440, 1000))


if __name__ == "__main__":
    unittest.main(verbosity=2)
