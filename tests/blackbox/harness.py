"""Runs the built program as a user would: a real X server (Xvfb), the simulated JACK device,
the keyboard and mouse driven by xdotool, and windows closed as a window manager would."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from Xlib import XK, X, display, protocol

TALVIK_BIN = os.environ.get("TALVIK_BIN", "")
TONE_CLIENT = os.environ.get("TONE_CLIENT", "")
STUB_SERVICE = os.environ.get("STUB_SERVICE", "")


# A session bus with no service folders: the desktop's services (its portal, say) start only
# where a test starts them.
PRIVATE_BUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                           "private-bus.conf")


def wait_for(condition, what, test, timeout=60):
    """Waits for a condition; the deadline only ends a run that is broken."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            test.fail("no %s within %d s" % (what, timeout))
        time.sleep(0.05)


class Session:
    """Xvfb, a private JACK server and a temporary HOME; everything stops at close(). Without
    `x_server`, the desktop (GNOME's, say) brings its own display."""

    def __init__(self, test: unittest.TestCase, x_server=True):
        self.test = test
        self.processes = []
        self.jackd = None
        self.home = tempfile.mkdtemp(prefix="talvik-home-")
        self.display = None
        if not x_server:
            self.env = dict(os.environ, HOME=self.home,
                            JACK_DEFAULT_SERVER="talvik-%d-blackbox" % os.getpid(),
                            JACK_NO_AUDIO_RESERVATION="1")
            for variable in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "DBUS_SESSION_BUS_ADDRESS"):
                self.env.pop(variable, None)
            return
        # Xvfb writes its display number here; the pipe stays open while it runs, since some
        # versions write it again after a server reset and die if no one reads.
        self.display_pipe, write_end = os.pipe()
        self.xvfb = self.start(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                                "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                               quiet=False)
        os.close(write_end)
        number = os.read(self.display_pipe, 64).decode().strip()
        self.env = dict(os.environ, DISPLAY=":" + number, HOME=self.home,
                        # Named after this process, as the test command expects.
                        JACK_DEFAULT_SERVER="talvik-%d-blackbox" % os.getpid(),
                        JACK_NO_AUDIO_RESERVATION="1", QT_QPA_PLATFORM="xcb")
        self.display = self.connect()
        self.add_keys("odiaeresis", "Odiaeresis")

    def connect(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return display.Display(self.env["DISPLAY"])
            except Exception:  # the server may still be setting up its socket
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    self.xvfb.terminate()
                    raise RuntimeError("Xvfb: exit %s, %s" % (
                        self.xvfb.wait(), self.xvfb.stderr.read().decode(errors="replace")))
                time.sleep(0.1)

    def add_keys(self, *names):
        """Gives each keysym a key of its own. xdotool types a character the keymap lacks by
        remapping a spare key for a moment: a busy program reads that key event after the map has
        changed back and sees another character."""
        first = self.display.display.info.min_keycode
        count = self.display.display.info.max_keycode - first + 1
        mapping = self.display.get_keyboard_mapping(first, count)
        spare = [first + i for i, keysyms in enumerate(mapping) if not any(keysyms)]
        for name, keycode in zip(names, reversed(spare)):
            keysym = XK.string_to_keysym(name)
            self.display.change_keyboard_mapping(keycode, [(keysym, keysym)])
        self.display.sync()

    def start(self, command, quiet=True, **kwargs):
        streams = dict(stdout=subprocess.DEVNULL if quiet else subprocess.PIPE,
                       stderr=subprocess.DEVNULL if quiet else subprocess.PIPE)
        streams.update(kwargs)
        process = subprocess.Popen(command, stdin=subprocess.PIPE, **streams)
        self.processes.append(process)
        return process

    def start_jack(self, client_name="Talvik Input", tones=("440:0.3", "1000:0.3"), period=256):
        # The dummy driver never runs ahead of the clock: no device can have delivered more
        # audio than the time since this moment.
        self.jack_started = time.monotonic()
        self.jackd = self.start(["jackd", "-n", self.env["JACK_DEFAULT_SERVER"], "--no-realtime", "-d",
                    "dummy", "-r", "48000", "-p", str(period)], env=self.env)
        self.tone = self.start([TONE_CLIENT, client_name, *tones], quiet=False, env=self.env)
        self.test.assertEqual(self.tone.stdout.readline().strip(), b"ready")

    def play(self, what):
        """"silence" or "sound" on every port of the device, from the next period on."""
        self.tone.stdin.write(what.encode() + b"\n")
        self.tone.stdin.flush()
        self.test.assertEqual(self.tone.stdout.readline().strip(), b"ok")

    def start_desktop(self, notifications=True, tray=True):
        """A private session bus, and on it a notification server (dunst, with dbus-monitor
        logging what reaches it in desktop_log) and a tray (trayer)."""
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus(PRIVATE_BUS)
        if notifications:
            self.desktop_log = os.path.join(self.home, "notifications.log")
            with open(self.desktop_log, "w") as log:
                self.start(["dbus-monitor", "interface='org.freedesktop.Notifications'"],
                           env=self.env, stdout=log)
            self.start(["dunst"], env=self.env)
            wait_for(lambda: self.notifications_shown() is not None, "dunst on the bus",
                     self.test, 30)
        if tray:
            self.start_tray()

    def start_bus(self, config, env=None):
        """A dbus-daemon of `config`; returns its address."""
        bus = self.start(["dbus-daemon", "--config-file=" + config, "--nofork",
                          "--print-address=1"], quiet=False, env=env or self.env)
        return bus.stdout.readline().decode().strip()

    def start_tray(self):
        self.start(["trayer", "--edge", "top", "--widthtype", "pixel", "--width", "100",
                    "--height", "24"], env=self.env)

    def notifications_shown(self):
        """How many notifications dunst shows; None while it does not answer."""
        answer = subprocess.run(["dunstctl", "count", "displayed"], env=self.env,
                                capture_output=True, text=True)
        return int(answer.stdout) if answer.returncode == 0 else None

    def run_program(self, binary=TALVIK_BIN):
        return self.start([binary], quiet=False, env=self.env)

    def wait_for_window(self, name, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   env=self.env, capture_output=True, text=True).stdout.split()
            if found:
                return int(found[-1])
            time.sleep(0.1)
        self.test.fail("no window named " + name)

    def start_recording(self, binary=TALVIK_BIN):
        """Starts the program and presses "Aufzeichnen"; returns the program and its window."""
        program = self.run_program(binary)
        window = self.wait_for_window("^Talvik$")
        self.focus(window)
        # The buttons fill the lower half of the 300 pixel wide window, one above the other.
        self.xdotool("mousemove", "--window", window, 150, 67, "click", "1")
        return program, window

    def stop_recording(self, window):
        """Presses "Aufnahme beenden"."""
        self.xdotool("mousemove", "--window", window, 150, 98, "click", "1")

    def log_in(self, dialog, email, password):
        """Types the e-mail address and the password into the credentials dialog and sends it."""
        self.focus(dialog)
        self.xdotool("mousemove", "--window", dialog, 150, 20, "click", "1")  # the e-mail field
        self.xdotool("type", "--delay", "20", email)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", password)
        self.xdotool("key", "Return")

    def wav_seconds(self, channels=2, rate=48000):
        """How much audio the recording file in the data folder holds, whole frames only."""
        try:
            size = os.path.getsize(os.path.join(self.home, "Documents", "Talvik",
                                                "temp_recording.wav"))
        except FileNotFoundError:
            return 0
        return max(size - 44, 0) // (2 * channels) / rate

    def wait_for_recorded(self, seconds):
        """Waits until the recording file holds `seconds` of audio; returns what it holds."""
        wait_for(lambda: self.wav_seconds() >= seconds,
                 "%.1f s of audio in the recording file" % seconds, self.test)
        return self.wav_seconds()

    def tray_icon_of(self, program):
        """The program's icon window, once a tray has taken it in: the program's windows are
        children of the root, save the one a tray took in."""
        root = self.display.screen().root.id
        found = []

        def docked():
            windows = subprocess.run(["xdotool", "search", "--pid", str(program.pid)],
                                     env=self.env, capture_output=True,
                                     text=True).stdout.split()
            found[:] = [int(w) for w in windows if self.parent_of(int(w)) not in (root, None)]
            return found
        wait_for(docked, "the icon in the tray", self.test, 30)
        return found[0]

    def parent_of(self, window):
        try:
            return self.display.create_resource_object(
                "window", window).query_tree().parent.id
        except Exception:  # gone meanwhile
            return None

    def windows_shown(self):
        """The program's windows on the screen, its menus too."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "talvik"],
                              env=self.env, capture_output=True, text=True).stdout.split()

    def choose_from_menu(self, window, x, y, *keys):
        """Opens the menu of a right click at (x, y) in `window`, as a person does, and once it
        is on the screen chooses an entry with `keys`."""
        shown = len(self.windows_shown())
        self.xdotool("mousemove", "--window", window, x, y, "click", "3")
        wait_for(lambda: len(self.windows_shown()) > shown, "the menu", self.test)
        self.xdotool("key", *keys)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *map(str, arguments)], env=self.env, check=True)

    def xdotool_output(self, *arguments):
        return subprocess.run(["xdotool", *map(str, arguments)], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def focus(self, window):
        # No window manager runs: the test gives the focus itself.
        self.xdotool("windowfocus", "--sync", window)

    def other_window_in_front(self):
        """A window of another program takes the focus, as the meeting's window would."""
        screen = self.display.screen()
        other = screen.root.create_window(0, 100, 200, 200, 0, screen.root_depth)
        other.map()
        self.display.sync()
        self.focus(other.id)
        self.test.assertEqual(self.focused(), other.id)
        return other.id

    def focused(self):
        return int(subprocess.run(["xdotool", "getwindowfocus"], env=self.env,
                                  capture_output=True, text=True, check=True).stdout)

    def close_window(self, window):
        """Sends WM_DELETE_WINDOW, which is what a window manager's close button does."""
        target = self.display.create_resource_object("window", window)
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        self.display.flush()

    def close_until_gone(self, window, process, timeout=60):
        """Closes the window as a window manager would, again each second while a dialog still
        blocks it (an upload's progress, say), until the process has ended; returns its status."""
        deadline = time.monotonic() + timeout
        while True:
            self.close_window(window)
            try:
                return process.wait(1)
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    self.test.fail("the program did not end within %d s of closing" % timeout)

    def close(self):
        if self.display:
            self.display.close()
        # The JACK server goes first: one that outlives a client by a moment writes to its
        # closed socket, dies of SIGPIPE and keeps its place in JACK's registry for ever.
        jack = [self.jackd] if self.jackd else []
        for process in jack + [p for p in reversed(self.processes) if p not in jack]:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # Closed now: left to the garbage collector, they would close whatever file reuses
        # their descriptor numbers by then.
        for process in self.processes:
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        if self.display:
            os.close(self.display_pipe)
        shutil.rmtree(self.home, ignore_errors=True)
