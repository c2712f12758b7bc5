#!/usr/bin/python3
"""zorbits-desktop in a session without any tray (stock GNOME without its AppIndicator
extension): a real X server (Xvfb) with no tray manager and a private session bus with no
StatusNotifierWatcher on it, each started here and stopped by PID.

A start in the tray (--hidden, as the login's autostart entry starts it) opens the window
all the same and says once, in a message box and on stderr, that there is no tray; a second
start raises the window and exits 0 without saying it again; closing the window as a window
manager does (WM_DELETE_WINDOW) ends the app with status 0, so nothing is left running
that cannot be reached. A picture of the screen is saved as <screenshots>/desktop-no-tray.png.

usage: desktop_no_tray_e2e.py --desktop BIN --env-scripts DIR --work DIR --screenshots DIR
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import find, find_app, press, showing, shown_names, walk  # noqa: E402
from e2e_session import (Failure, Processes, bus_has_name, log, print_logs, send_wm_delete, start_a11y,  # noqa: E402
                         start_session_bus, start_xvfb, wait_for, waited_status, x_windows)

NO_TRAY = "No system tray is available"


def no_tray_boxes(app):
    found = []
    for n in walk(app):
        try:
            if (n.name or "").startswith(NO_TRAY):
                found.append(n)
        except Exception:
            pass
    return found


def run(args, work, procs):
    base_env = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM")}
    display = start_xvfb(procs, base_env)
    log("Xvfb on", display)
    bus = start_session_bus(procs, work, args.env_scripts, base_env)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    home = os.path.join(work, "home")
    session_env = dict(base_env, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus, XDG_RUNTIME_DIR=runtime, HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_AT_BRIDGE="0")
    os.makedirs(home, exist_ok=True)
    procs.display_env = session_env
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
        os.environ[name] = session_env[name]
    start_a11y(procs, session_env)
    if bus_has_name(session_env, "org.kde.StatusNotifierWatcher"):
        raise Failure("a StatusNotifierWatcher is on the test's own bus")

    app_env = dict(session_env, ZORBITS_HOME=os.path.join(work, "zorbits"), ZORBITS_LIBRARY=os.path.join(work, "library.db"),
                   ZORBITS_INSECURE_FILE_SECRETS="1", ZORBITS_ADB="/bin/false", QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-system-bus"))
    if "ASAN_OPTIONS" in app_env:  # libxkbcommon-x11's strndup reads past our strict checks (desktop_e2e.py)
        app_env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    desktop = procs.start("desktop", [args.desktop, "--hidden"], app_env, stdout=open(os.path.join(work, "desktop.out"), "wb"))

    def desktop_app():
        if desktop.poll() is not None:
            raise Failure("zorbits-desktop exited with status %s" % desktop.returncode)
        return find_app("zorbits-desktop")
    app = wait_for("zorbits-desktop on the accessibility bus", desktop_app, 30)
    wait_for("the window, although started in the tray", lambda: find(app, role="frame", name="Zorbits!"), 15,
             context=lambda: shown_names(app))
    wait_for("the message that there is no tray", lambda: no_tray_boxes(app), 15, context=lambda: shown_names(app))
    log("the window is open and says:", no_tray_boxes(app)[0].name)
    err = open(os.path.join(work, "desktop.err"), "rb").read().decode(errors="replace")
    if "no system tray is available" not in err:
        raise Failure("nothing on stderr says there is no tray: %r" % err)
    procs.shoot()
    ok = wait_for('"OK" in the message', lambda: find(app, name="OK", role="push button"), 10, context=lambda: shown_names(app))
    press(ok)
    wait_for("the message gone", lambda: not [n for n in no_tray_boxes(app) if showing(n)], 10)

    # A second start raises the window and exits 0; the first does not say it again.
    waited_status(procs.start("desktop-second", [args.desktop], app_env), 20, "the second start", 0)
    time.sleep(0.5)
    if [n for n in no_tray_boxes(app) if showing(n)]:
        raise Failure("the message that there is no tray came a second time")
    log("a second start exited 0; said once")

    # Closing the window, as a window manager's close button does, ends the app.
    windows = wait_for("the window on the X server", lambda: x_windows(session_env, desktop.pid), 10)
    window = max(windows, key=lambda w: w[2])
    log("closing the window %#x (%s)" % (window[0], window[1]))
    send_wm_delete(display, window[0])
    waited_status(desktop, 20, "zorbits-desktop, with no tray to reach it by, after its window was closed,", 0)
    log("closing the window ended the app with status 0")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--env-scripts", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshots", required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    os.makedirs(args.screenshots, exist_ok=True)
    procs = Processes(work)
    procs.screenshot = os.path.join(args.screenshots, "desktop-no-tray.png")
    started = time.monotonic()
    try:
        run(args, work, procs)
        log("passed in %.1f s" % (time.monotonic() - started))
        return 0
    except Failure as e:
        log("FAILED:", e)
        print_logs(work, ("desktop.err", "desktop-second.log", "dbus.log", "xvfb.log"))
        return 1
    finally:
        try:
            procs.shoot()
        except Exception as e:
            log("screenshot failed:", e)
        procs.stop_all()


if __name__ == "__main__":
    sys.exit(main())
