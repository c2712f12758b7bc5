"""What the desktop end-to-end tests share: waiting with a deadline, the processes a test
starts (stopped by PID), and the pieces of a session they start for themselves: an X server, a private session bus with nothing on
it, and the accessibility bus. Also X11's WM_DELETE_WINDOW, as a window manager's close
button sends it.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import time



class Failure(Exception):
    pass


def log(*parts):
    print("desktop-e2e:", *parts, flush=True)


def wait_for(what, predicate, timeout, interval=0.05, context=None):
    """Polls predicate until it returns something true; Failure after timeout seconds (with
    what context() tells, when given)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Failure:
            raise
        except Exception as e:  # the bus or the tree may be in flux
            last_error = e
        if time.monotonic() > deadline:
            seen = ""
            if context:
                try:
                    seen = "\n  what is there: " + context()
                except Exception as e:
                    seen = "\n  (could not say what is there: %s)" % e
            raise Failure("timed out after %ss waiting for %s%s%s" % (
                timeout, what, " (last error: %s)" % last_error if last_error else "", seen))
        time.sleep(interval)


class Processes:
    """Every process the test starts, stopped by PID in reverse order."""

    def __init__(self, work):
        self.work = work
        self.started = []  # (name, Popen)
        self.cleanups = []  # callables, run in reverse
        self.display_env = None
        self.screenshot = None
        self.shot_taken = False

    def start(self, name, argv, env, stdout=None, pass_fds=()):
        """Starts argv with a parent-death signal: should this script itself die, nothing stays behind."""
        out = stdout if stdout is not None else open(os.path.join(self.work, name + ".log"), "wb")
        err = subprocess.STDOUT if stdout is None else open(os.path.join(self.work, name + ".err"), "wb")
        p = subprocess.Popen(["setpriv", "--pdeathsig", "TERM"] + argv, env=env, stdout=out, stderr=err,
                             stdin=subprocess.DEVNULL, pass_fds=pass_fds)
        self.started.append((name, p))
        return p

    def shoot(self):
        """The whole screen into self.screenshot, once."""
        if self.shot_taken or not self.display_env:
            return
        self.shot_taken = True
        self.shoot_to(self.screenshot)

    def shoot_to(self, path):
        """The whole screen into `path`: the X server's root window, or the Wayland
        compositor's outputs through its screenshooter (weston's, with --debug)."""
        if "WAYLAND_DISPLAY" in self.display_env:
            weston_screenshot(self.display_env, path, self.work)
        else:
            subprocess.run(["import", "-window", "root", path], env=self.display_env, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.exists(path):
            log("screenshot:", path)

    def stop(self, p, timeout=5):
        if p.poll() is not None:
            return
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(5)

    def stop_all(self):
        for fn in reversed(self.cleanups):
            try:
                fn()
            except Exception as e:
                log("cleanup:", e)
        for name, p in reversed(self.started):
            self.stop(p)


def children_of(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(x) for x in out.split()]


def stop_pid(pid, timeout=5):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        st = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True, text=True).stdout.strip()
        if not st or st.startswith("Z"):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def print_logs(work, names):
    """The last lines of each of these logs in `work` that has something in it."""
    for name in names:
        path = os.path.join(work, name)
        if os.path.exists(path):
            text = open(path, "rb").read().decode(errors="replace")
            if text.strip():
                print("--- %s (last lines)\n%s" % (path, "\n".join(text.splitlines()[-40:])), flush=True)


def waited_status(p, seconds, what, expected=None):
    """The exit status of `p` once it ends within `seconds` (Failure otherwise, or when it
    is not `expected`)."""
    try:
        status = p.wait(seconds)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end within %s s" % (what, seconds))
    if expected is not None and status != expected:
        raise Failure("%s ended with status %s" % (what, status))
    return status


def start_xvfb(procs, env, size="1024x640x24"):
    """Xvfb on a display it picks itself; returns ":N". Without -noreset it starts over
    whenever its last client leaves, and a client connecting meanwhile is refused."""
    rfd, wfd = os.pipe()
    xvfb = procs.start("xvfb", ["Xvfb", "-displayfd", str(wfd), "-screen", "0", size, "-nolisten", "tcp",
                                "-noreset"], env, pass_fds=(wfd,))
    os.close(wfd)
    display = b""
    deadline = time.monotonic() + 15
    while not display.endswith(b"\n"):
        if time.monotonic() > deadline or xvfb.poll() is not None:
            raise Failure("Xvfb did not start")
        chunk = os.read(rfd, 16)
        if not chunk:
            raise Failure("Xvfb did not say its display")
        display += chunk
    os.close(rfd)
    return ":" + display.decode().strip()


def start_session_bus(procs, work, env_scripts, env):
    """A private session bus (tests/env/session-bus.conf: no activation, so nothing starts
    behind the test's back); returns its address."""
    socket = os.path.join(work, "session-bus")
    if len(socket) > 100:
        socket = os.path.join("/tmp", "zorbits-e2e-%d-bus" % os.getpid())
    if os.path.exists(socket):
        os.unlink(socket)
    procs.start("dbus", ["dbus-daemon", "--nofork", "--nopidfile", "--config-file",
                         os.path.join(env_scripts, "session-bus.conf"), "--address", "unix:path=" + socket], env)
    wait_for("the session bus", lambda: os.path.exists(socket), 10)
    procs.cleanups.append(lambda: os.path.exists(socket) and os.unlink(socket))
    return "unix:path=" + socket


def start_weston(procs, work, env):
    """weston's headless backend as the Wayland compositor, on a socket of its own in
    env's XDG_RUNTIME_DIR; returns the socket's name (WAYLAND_DISPLAY). It draws with
    pixman (its default renderer draws nothing, and a screenshot of it never comes), and
    --debug lets its screenshooter take pictures."""
    name = "wayland-zorbits-%d" % os.getpid()
    procs.start("weston", ["weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + name,
                           "--width=1280", "--height=800", "--idle-time=0", "--debug",
                           "--log=" + os.path.join(work, "weston.log")], env)
    wait_for("weston's socket", lambda: os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], name)), 15)
    return name


def weston_screenshot(env, path, work):
    """weston-screenshooter's picture of every output, saved as `path`."""
    folder = os.path.join(work, "screenshooter")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    # The screenshooter keeps waiting (and growing) when no picture comes: bounded here.
    subprocess.run(["weston-screenshooter"], env=env, cwd=folder, timeout=20, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    shots = sorted(f for f in os.listdir(folder) if f.endswith(".png"))
    if not shots:
        raise Failure("weston-screenshooter saved no picture")
    shutil.move(os.path.join(folder, shots[-1]), path)


def start_sni_host(procs, env):
    """A StatusNotifierItem host on the session bus: status-notifier-watcher, and
    gtk-sni-tray-standalone drawing the items in a window of the Wayland session."""
    procs.start("sni-watcher", ["status-notifier-watcher"], env)
    wait_for("the StatusNotifierWatcher", lambda: bus_has_name(env, "org.kde.StatusNotifierWatcher"), 15)
    procs.start("sni-host", ["gtk-sni-tray-standalone", "--no-strut", "--top", "--end", "--size", "32"],
                dict(env, GDK_BACKEND="wayland"))
    wait_for("the StatusNotifierItem host", lambda: Sni(env["DBUS_SESSION_BUS_ADDRESS"]).host_registered(), 15)


class Sni:
    """The session's StatusNotifierItems as their host sees them, over dbus-python."""

    def __init__(self, address):
        import dbus  # Debian's python3-dbus, for /usr/bin/python3
        self.dbus = dbus
        self.bus = dbus.bus.BusConnection(address)

    def _props(self, service, path, interface):
        return self.bus.get_object(service, path).GetAll(interface, dbus_interface="org.freedesktop.DBus.Properties")

    def host_registered(self):
        return bool(self._props("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher")["IsStatusNotifierHostRegistered"])

    def item_of(self, pid):
        """(service, path) of the item that process `pid` registered with the watcher, or None."""
        items = self._props("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher")["RegisteredStatusNotifierItems"]
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for item in items:
            service, _, path = str(item).partition("/")
            try:
                if int(daemon.GetConnectionUnixProcessID(service, dbus_interface="org.freedesktop.DBus")) == pid:
                    return service, "/" + path if path else "/StatusNotifierItem"
            except self.dbus.DBusException:
                continue
        return None

    def item_props(self, item):
        return self._props(item[0], item[1], "org.kde.StatusNotifierItem")

    def activate(self, item):
        """A click on the icon."""
        self.bus.get_object(*item).Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")

    def menu(self, item):
        """The item's menu as its host opens it: (id, label, enabled) of each visible entry."""
        menu = self.bus.get_object(item[0], self.item_props(item)["Menu"])
        menu.AboutToShow(0, dbus_interface="com.canonical.dbusmenu")
        _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        entries = []
        for child in layout[2]:
            ident, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") != "separator":
                entries.append((int(ident), str(props.get("label", "")), bool(props.get("enabled", True))))
        return entries

    def click(self, item, label):
        """Chooses the menu's entry with this label, as the host does when it is clicked."""
        menu = self.bus.get_object(item[0], self.item_props(item)["Menu"])
        for ident, text, enabled in self.menu(item):
            if text == label:
                if not enabled:
                    raise Failure("%r is disabled in the tray menu" % label)
                menu.Event(ident, "clicked", self.dbus.Int32(0, variant_level=1), self.dbus.UInt32(0),
                           dbus_interface="com.canonical.dbusmenu")
                return
        raise Failure("no %r in the tray menu: %s" % (label, self.menu(item)))


def bus_has_name(env, name):
    r = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus",
                        "/", "org.freedesktop.DBus.NameHasOwner", "string:" + name], env=env, capture_output=True, text=True)
    return "boolean true" in r.stdout


def start_a11y(procs, env):
    """The accessibility bus, started here rather than by activation, so that it is ours to stop."""
    launcher = procs.start("a11y", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)
    procs.cleanups.append(lambda: [stop_pid(c) for c in children_of(launcher.pid)])

    def ready():
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=1000", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
        return r.returncode == 0 and "unix:" in r.stdout
    wait_for("the accessibility bus", ready, 15)


def x_windows(env, pid):
    """The viewable top-level X windows of process `pid` (by _NET_WM_PID), as (id, name, area)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        parts = line.split()
        if not parts or not parts[0].startswith("0x"):
            continue
        wid = parts[0]
        prop = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID"], env=env, capture_output=True, text=True).stdout
        if "= %d" % pid not in prop:
            continue
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        width = height = 0
        for l in info.splitlines():
            l = l.strip()
            if l.startswith("Width:"):
                width = int(l.split()[1])
            elif l.startswith("Height:"):
                height = int(l.split()[1])
        name = line.split('"')[1] if '"' in line else ""
        found.append((int(wid, 16), name, width * height))
    return found


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_wm_delete(display, window):
    """WM_PROTOCOLS / WM_DELETE_WINDOW to the window: what a window manager's close button does."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display.encode())
    if not d:
        raise Failure("cannot open the X display " + display)
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        if not x11.XSendEvent(d, window, 0, 0, ctypes.byref(event)):
            raise Failure("XSendEvent failed")
        x11.XFlush(d)
    finally:
        x11.XCloseDisplay(d)
