"""The install tree and the Debian package, and the program running from an install tree that
carries its own ffmpeg."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Session

BUILD_DIR = os.environ["BUILD_DIR"]
ENTRIES = ["bin/talvik", "bin/talvik-input", "share/applications/talvik.desktop",
           "share/icons/hicolor/scalable/apps/talvik.svg"]


class Package(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="talvik-package-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_debian_package_holds_the_program_and_its_entries(self):
        subprocess.run(["cpack", "-B", self.root, "--config",
                        os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                       check=True, capture_output=True)
        debs = [f for f in os.listdir(self.root) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1)
        deb = os.path.join(self.root, debs[0])
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True,
                                 capture_output=True, text=True).stdout
        for package in ("ffmpeg", "ca-certificates", "libportaudio2", "libqt5widgets5", "libcurl4",
                        "libqt5keychain1", "libsecret-1-0"):
            self.assertIn(package, depends)
        recommends = subprocess.run(["dpkg-deb", "-f", deb, "Recommends"], check=True,
                                    capture_output=True, text=True).stdout
        self.assertIn("gnome-keyring", recommends)
        extracted = os.path.join(self.root, "root")
        subprocess.run(["dpkg-deb", "-x", deb, extracted], check=True)
        for entry in ENTRIES:
            self.assertTrue(os.path.isfile(os.path.join(extracted, "usr", entry)), entry)
        names = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                               text=True).stdout
        self.assertNotIn("stub_service", names)
        self.assertNotIn("talvik_demo", names)

    def test_install_tree_uses_the_ffmpeg_it_carries(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       capture_output=True)
        for entry in ENTRIES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, entry)), entry)
        # A stand-in that leaves a mark and fails, so the program reports the failed export.
        marker = os.path.join(self.root, "carried-ffmpeg-ran")
        carried = os.path.join(prefix, "share", "talvik", "ffmpeg", "ffmpeg")
        os.makedirs(os.path.dirname(carried))
        with open(carried, "w") as script:
            script.write("#!/bin/sh\ntouch '%s'\nexit 1\n" % marker)
        os.chmod(carried, 0o755)

        session = Session(self)
        self.addCleanup(session.close)
        session.start_jack()
        program = session.run_program(os.path.join(prefix, "bin", "talvik"))
        window = session.wait_for_window("^Talvik$")
        session.focus(window)
        session.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
        session.wait_for_recorded(0.5)
        session.xdotool("mousemove", "--window", window, 150, 98, "click", "1")
        box = session.wait_for_window("^Exportfehler$")
        self.assertTrue(os.path.exists(marker))
        session.focus(box)
        session.xdotool("key", "Escape")  # gives up instead of trying again
        self.assertEqual(session.close_until_gone(window, program), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
