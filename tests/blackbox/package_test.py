"""The install tree and the Debian package, and the program running from an install tree that
carries its own ffmpeg."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Session

SOURCE_DIR = os.environ["SOURCE_DIR"]
ENTRIES = ["bin/talvik", "bin/talvik-input", "share/applications/talvik.desktop",
           "share/icons/hicolor/scalable/apps/talvik.svg"]


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        """The program built alone and packaged, in the README's order, and the .deb unpacked."""
        cls.built = tempfile.mkdtemp(prefix="talvik-deb-")
        cls.build_dir = os.path.join(cls.built, "build")
        for step in (["cmake", "-S", SOURCE_DIR, "-B", cls.build_dir, "-G", "Ninja",
                      "-DTALVIK_TRANSCRIBE_URL=https://transcribe.talvik.example/api/transcribe"],
                     ["cmake", "--build", cls.build_dir, "--target", "talvik"]):
            subprocess.run(step, check=True, capture_output=True)
        packed = subprocess.run(["cpack"], cwd=cls.build_dir, capture_output=True, text=True)
        cls.cpack_output = packed.stdout + packed.stderr
        debs = [f for f in os.listdir(cls.build_dir) if f.endswith(".deb")]
        cls.deb = os.path.join(cls.build_dir, debs[0]) if len(debs) == 1 else None
        cls.files = os.path.join(cls.built, "root")
        if cls.deb:
            subprocess.run(["dpkg-deb", "-x", cls.deb, cls.files], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.built, ignore_errors=True)

    def setUp(self):
        self.assertIsNotNone(self.deb, "cpack made no single .deb:\n" + self.cpack_output)
        self.root = tempfile.mkdtemp(prefix="talvik-package-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def test_debian_package_holds_the_program_and_its_entries(self):
        depends = output("dpkg-deb", "-f", self.deb, "Depends")
        for package in ("ffmpeg", "ca-certificates", "libportaudio2", "libqt5widgets5", "libcurl4",
                        "libqt5keychain1", "libsecret-1-0", "qttranslations5-l10n"):
            self.assertIn(package, depends)
        self.assertIn("gnome-keyring", output("dpkg-deb", "-f", self.deb, "Recommends"))
        for entry in ENTRIES:
            self.assertTrue(os.path.isfile(os.path.join(self.files, "usr", entry)), entry)
        names = output("dpkg-deb", "-c", self.deb)
        self.assertNotIn("stub_service", names)
        self.assertNotIn("talvik_demo", names)

    def test_debian_tools_accept_the_package_and_its_entries(self):
        lintian = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                                 capture_output=True, text=True)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)

        desktop = os.path.join(self.files, "usr/share/applications/talvik.desktop")
        validated = subprocess.run(["desktop-file-validate", desktop], capture_output=True,
                                   text=True)
        self.assertEqual((validated.returncode, validated.stdout), (0, ""))
        with open(desktop) as entry:
            keys = dict(line.strip().split("=", 1) for line in entry if "=" in line)
        self.assertEqual(keys.get("X-GNOME-UsesNotifications"), "true")
        self.assertEqual(keys.get("X-GNOME-SingleWindow"), "true")
        self.assertEqual(set(keys.get("Keywords", "").strip(";").split(";")),
                         {"Aufnahme", "Meeting", "Transkription", "Mikrofon"})

        metainfo_dir = os.path.join(self.files, "usr/share/metainfo")
        [metainfo] = [os.path.join(metainfo_dir, f) for f in os.listdir(metainfo_dir)]
        validated = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                                    metainfo], capture_output=True, text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout)
        problems = [line for line in validated.stdout.splitlines() if line[:2] in ("E:", "W:",
                                                                                    "P:")]
        self.assertEqual(problems, [])

        # One version: the package's, the changelog's and the metadata's.
        version = output("dpkg-deb", "-f", self.deb, "Version").strip()
        changelog = output("zcat", os.path.join(self.files, "usr/share/doc/talvik/changelog.gz"))
        self.assertTrue(changelog.startswith("talvik (%s) " % version), changelog)
        with open(metainfo) as xml:
            self.assertIn('<release version="%s"' % version, xml.read())

        for page in ("talvik", "talvik-input"):
            path = os.path.join(self.files, "usr/share/man/man1/%s.1.gz" % page)
            shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True,
                                   text=True, env=dict(os.environ, MANWIDTH="80",
                                                       LC_ALL="C.UTF-8"))
            self.assertEqual((shown.returncode, shown.stderr), (0, ""), page)
            self.assertIn(page, shown.stdout)
            self.assertIn(version, shown.stdout)

    def test_install_tree_uses_the_ffmpeg_it_carries(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", self.build_dir, "--prefix", prefix], check=True,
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
