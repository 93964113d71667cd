"""The desktop most users have: GNOME Shell on Wayland, with XWayland, GNOME's session manager,
its settings daemon, its notifications and the portals, headless on a virtual monitor. The shell
is looked at and driven through org.gnome.Shell.Eval (a small extension of the tests' own turns
on the unsafe mode it needs): a virtual keyboard and pointer of the compositor's own type and
click as a person does."""

import json
import os
import stat
import subprocess
import tempfile
import time

from harness import wait_for

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


class GnomeDesktop:
    """A GNOME session of its own for a Session made without an X server: a stand-in for the
    system bus, a session bus on which the desktop's services start as they do at a login, and
    gnome-session with a shell that runs headless. Everything ends with the session."""

    def __init__(self, session, idle_delay=0):
        self.session = session
        test = session.test
        env = session.env
        self.runtime = tempfile.mkdtemp(prefix="talvik-gnome-")
        env.update(XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(session.home, ".config"),
                   XDG_DATA_DIRS=os.path.join(SUPPORT, "gnome") + ":/usr/local/share:/usr/share",
                   XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_DESKTOP="gnome",
                   XDG_SESSION_TYPE="wayland")
        ensure_x11_socket_folder(test)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = session.start_bus(os.path.join(SUPPORT,
                                                                        "system-bus.conf"))
        # The standard session bus: the portal, dconf and the shell's helpers start on demand.
        session_bus = session.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    quiet=False, env=env)
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.stdout.readline().decode().strip()
        self.settings("org.gnome.shell", "enabled-extensions", "['talvik-test@talvik.test']")
        self.settings("org.gnome.desktop.session", "idle-delay", "uint32 %d" % idle_delay)
        # No welcome tour and no animations to wait for.
        self.settings("org.gnome.shell", "welcome-dialog-last-shown-version", "'43'")
        self.settings("org.gnome.desktop.interface", "enable-animations", "false")
        started = time.monotonic()
        self.log = open(os.path.join(session.home, "gnome-session.log"), "w")
        session.start(["gnome-session", "--builtin", "--session=talvik-test"], env=env,
                      stdout=self.log, stderr=subprocess.STDOUT)
        test.addCleanup(self.log.close)
        wait_for(self.ready, "GNOME Shell up", test, 60)
        self.start_seconds = time.monotonic() - started
        # The shell starts in its overview, as after a login; the desktop as after a click.
        self.eval("Main.overview.hide()")
        wait_for(lambda: self.eval("Main.overview.visible") is False, "the overview closed", test)
        # What the shell tells a root session at its start would stand in the banners' queue.
        self.eval("Main.messageTray.getSources().forEach(s => s.destroy())")
        # The seat has a keyboard and a pointer before any program connects, as a computer's
        # has: a program learns of the keyboard's focus only from a keyboard that was there.
        self.eval("(() => { const seat = Clutter.get_default_backend().get_default_seat(); "
                  "global.talvikKeyboard = seat.create_virtual_device("
                  "Clutter.InputDeviceType.KEYBOARD_DEVICE); "
                  "global.talvikPointer = seat.create_virtual_device("
                  "Clutter.InputDeviceType.POINTER_DEVICE); return true; })()")
        print("[ figure ] GNOME Shell ready %.2f s after gnome-session started"
              % self.start_seconds)
        env["WAYLAND_DISPLAY"] = "wayland-0"
        # XWayland, for the programs that still speak X, with the key the shell gave it.
        env["DISPLAY"] = self.eval("GLib.getenv('DISPLAY')")
        env["XAUTHORITY"] = self.eval("GLib.getenv('XAUTHORITY')")

    def settings(self, schema, key, value):
        subprocess.run(["gsettings", "set", schema, key, value], env=self.session.env,
                       check=True, timeout=30)

    def ready(self):
        try:
            return self.eval("Main.layoutManager._startingUp") is False and \
                os.path.exists(os.path.join(self.runtime, "wayland-0"))
        except RuntimeError:
            return False

    def eval(self, script):
        """What a script evaluates to in the shell, which answers in JSON."""
        answer = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
             "/org/gnome/Shell", "--method", "org.gnome.Shell.Eval",
             "(() => { const {Clutter, GLib, Meta} = imports.gi; "
             "const Main = imports.ui.main; return %s; })()" % script],
            env=self.session.env, capture_output=True, text=True, timeout=30)
        if answer.returncode != 0 or not answer.stdout.startswith("(true, "):
            raise RuntimeError("Eval: " + answer.stdout + answer.stderr)
        text = answer.stdout[len("(true, "):].rstrip().rstrip(")").strip()
        # gdbus quotes the string as GVariant text: in single quotes, or double where it holds one.
        quote = text[0]
        text = text[1:-1]
        if quote == "'":
            text = text.replace("\\'", "'")
        else:
            text = text.replace('\\"', '"')
        text = text.replace("\\\\", "\\")
        return json.loads(text) if text else None

    def call(self, destination, path, method, *arguments):
        """A method of the session bus, its answer as gdbus prints it."""
        return subprocess.run(["gdbus", "call", "--session", "--dest", destination,
                               "--object-path", path, "--method", method, *map(str, arguments)],
                              env=self.session.env, capture_output=True, text=True, check=True,
                              timeout=30).stdout.strip()

    def inhibited(self):
        """What GNOME's session manager holds off: logout (1), suspend (4) and idle (8)."""
        return {flag: self.call("org.gnome.SessionManager", "/org/gnome/SessionManager",
                                "org.gnome.SessionManager.IsInhibited", flag) == "(true,)"
                for flag in (1, 4, 8)}

    WINDOWS = ("global.get_window_actors().map(a => a.meta_window).map(w => ({"
               "title: w.get_title(), minimized: w.minimized, focused: w.has_focus(), "
               "wayland: w.get_client_type() == Meta.WindowClientType.WAYLAND, "
               "pid: w.get_pid(), id: w.get_id()}))")

    def windows(self, pid=None):
        """The windows the shell shows (minimized ones too), of one process or of all."""
        return [w for w in self.eval(self.WINDOWS) if pid is None or w["pid"] == pid]

    def window(self, title, pid=None, timeout=30):
        found = []
        wait_for(lambda: found.extend(w for w in self.windows(pid) if w["title"] == title)
                 or found, "a window „%s“" % title, self.session.test, timeout)
        return found[0]

    def focus(self, window):
        """Gives a window the focus, as a click on it in the overview does; again until it has
        it (a window the compositor has only just mapped may not take it yet)."""
        def focused():
            self.eval("Main.activateWindow(global.get_window_actors().map(a => a.meta_window)"
                      ".find(w => w.get_id() == %d))" % window["id"])
            return any(w["focused"] for w in self.windows() if w["id"] == window["id"])
        wait_for(focused, "the focus on „%s“" % window["title"], self.session.test)

    def close(self, window):
        """What the window's close button does: the compositor asks the program to close it."""
        self.eval("global.get_window_actors().map(a => a.meta_window).find(w => w.get_id() == "
                  "%d).delete(global.get_current_time())" % window["id"])

    def key(self, *names):
        """Presses and releases keys (Clutter's names: "Tab", "space", "Escape") on a virtual
        keyboard of the compositor's."""
        for name in names:
            self.eval("(() => { const keyboard = global.talvikKeyboard; "
                      "keyboard.notify_keyval(GLib.get_monotonic_time(), Clutter.KEY_%s, "
                      "Clutter.KeyState.PRESSED); "
                      "keyboard.notify_keyval(GLib.get_monotonic_time(), Clutter.KEY_%s, "
                      "Clutter.KeyState.RELEASED); return true; })()" % (name, name))

    NOTIFICATIONS = ("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => ({"
                     "source: s.title, title: n.title, body: n.bannerBodyText, "
                     "urgency: n.urgency, resident: n.resident, "
                     "actions: n.actions.map(a => a.label)})))")

    def notifications(self):
        """The notifications the shell keeps, shown or in its list."""
        return self.eval(self.NOTIFICATIONS)

    def banner(self):
        """The notification the shell shows on the screen now, if any: its title."""
        return self.eval("Main.messageTray._banner ? Main.messageTray._notification.title : null")

    def click_banner(self):
        """Moves a virtual pointer onto the middle of the banner and clicks it, as a person
        does: moved again until the banner knows the pointer is over it."""
        def over_banner():
            self.eval("(() => { const banner = Main.messageTray._banner; "
                      "const [x, y] = banner.get_transformed_position(); "
                      "const [width, height] = banner.get_transformed_size(); "
                      "global.talvikPointer.notify_absolute_motion(GLib.get_monotonic_time(), "
                      "x + width / 2 + Math.random(), y + height / 2); return true; })()")
            return self.eval("Main.messageTray._notificationHovered") is True
        wait_for(over_banner, "the pointer over the banner", self.session.test)
        self.eval("(() => { const pointer = global.talvikPointer; "
                  "pointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, "
                  "Clutter.ButtonState.PRESSED); "
                  "pointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, "
                  "Clutter.ButtonState.RELEASED); return true; })()")


def ensure_x11_socket_folder(test):
    """XWayland puts its socket in /tmp/.X11-unix, which mutter takes only as a login makes it:
    writable by all, sticky. Xvfb makes it 1755 where it is missing."""
    folder = "/tmp/.X11-unix"
    try:
        mode = stat.S_IMODE(os.stat(folder).st_mode)
    except FileNotFoundError:
        os.mkdir(folder)
        mode = 0
    if mode != 0o1777:
        try:
            os.chmod(folder, 0o1777)
        except PermissionError:
            test.fail("%s must be writable by all and sticky, as a login makes it (mode %o)"
                      % (folder, mode))
