#!/usr/bin/python3
"""zorbits-desktop end to end, as a person would use it, on a real X server.

Starts, each by PID and stopped by PID at the end: Xvfb on a display of its own, a private
session bus with an unlocked gnome-keyring (tests/env/keyring-up.sh), the accessibility bus
(at-spi-bus-launcher), a tray host (trayer), zorbits-phone with pairing open, and
zorbits-desktop with its own ZORBITS_HOME, library database and XDG folders, reaching the
phone through the fake adb (its forward prints the phone's port). Then, through the
accessibility bus: the icon embeds in the tray; a second start shows the window and exits
0; the USB row appears; the phone's code typed into "Pairing code" and "Pair" pressed
show the phone detail; "Entire music library" and "Sync" end with the summary line, and
the phone holds every song byte for byte. A last second start exits 0, and a picture of the
whole screen is saved as <screenshots>/desktop-e2e.png.

With --session wayland the display server is weston's headless backend (drawing with
pixman: no GPU needed) and the app runs with QT_QPA_PLATFORM=wayland; the tray host is a
StatusNotifierItem watcher and host (status-notifier-watcher, gtk-sni-tray-standalone).
The icon registers with the watcher (a picture of the host: desktop-wayland-tray.png); a
click on it (Activate, as the host sends it) opens the window and the window's Close
Window closes it; the second starts carry an activation token as a launcher gives one;
the road through pairing and sync is the same; at the end the tray menu, opened as the
host opens it (dbusmenu), lists the phone and its Quit Zorbits! ends the app with status 0.
weston's screenshooter takes the pictures (desktop-wayland-e2e.png). Two things weston 10
cannot show: it has no xdg_activation_v1, so the token reaches the first instance but
weston raises nothing with it (it gives a newly mapped window the front anyway), and its
headless backend has no seat, so input reaches the window through the accessibility bus,
as in the X session, not through a keyboard.

usage: desktop_e2e.py --desktop BIN --phone BIN --cli BIN --fake-adb PATH --env-scripts DIR
                      --work DIR --screenshots DIR [--session x11|wayland]
Also used by scripts/demo --desktop (--demo: a kept folder, a sample library given).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import (Failure, Processes, Sni, children_of, log, print_logs, start_a11y, start_sni_host,  # noqa: E402,F401
                         start_weston, start_xvfb, stop_pid, wait_for, waited_status)

SERIAL = "E2E0001"


def make_library(music, cli, env):
    """Three short tagged tones (MP3, FLAC, MP3 in a second album), scanned into the library."""
    songs = [("Alpha Tone", "Test Artist", "First Album", "1", "01 Alpha Tone.mp3", 440),
             ("Beta Tone", "Test Artist", "First Album", "2", "02 Beta Tone.flac", 550),
             ("Gamma Tone", "Other Artist", "Second Album", "1", "01 Gamma Tone.mp3", 660)]
    files = {}
    for title, artist, album, track, name, freq in songs:
        folder = os.path.join(music, artist, album)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:duration=1" % freq,
                        "-metadata", "title=" + title, "-metadata", "artist=" + artist, "-metadata", "album=" + album,
                        "-metadata", "track=" + track, path], check=True, stdin=subprocess.DEVNULL)
        files[title] = path
    scan = subprocess.run([cli, "library", "scan", music], env=env, capture_output=True, text=True)
    if scan.returncode != 0:
        raise Failure("zorbits library scan failed: %s%s" % (scan.stdout, scan.stderr))
    return files


# --- accessibility ---

def a11y():
    import pyatspi  # Debian's python3-pyatspi, for /usr/bin/python3
    return pyatspi


def find_app(name):
    desk = a11y().Registry.getDesktop(0)
    for i in range(desk.childCount):
        a = desk.getChildAtIndex(i)
        if a is not None and a.name == name:
            return a
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(a11y().STATE_SHOWING)
    except Exception:
        return False


def find(root, name=None, role=None, pattern=None, visible=True):
    """The first showing object below root (root itself left out) that fits."""
    for node in walk(root):
        if node == root:
            continue
        try:
            n = node.name
            if name is not None and n != name:
                continue
            if pattern is not None and not re.search(pattern, n or ""):
                continue
            if role is not None and node.getRoleName() != role:
                continue
        except Exception:
            continue
        if visible and not showing(node):
            continue
        return node
    return None


def names(root, visible=True):
    out = []
    for node in walk(root):
        try:
            if node.name and (not visible or showing(node)):
                out.append("%s[%s]" % (node.name, node.getRoleName()))
        except Exception:
            pass
    return out


def shown_names(root):
    """The showing accessible objects below root, as name[role], for a failure message."""
    return ", ".join(names(root)[:60]) or "nothing"


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle", "toggle", "SetFocus"):
            if action.getName(i) != "SetFocus":
                return action.doAction(i)
    return action.doAction(0)


# --- the X server ---

def tray_icon_embedded(display_env, desktop_pid):
    """True when a window of zorbits-desktop sits inside trayer's window (XEmbed)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=display_env, capture_output=True, text=True).stdout
    # trayer's toplevel is named "panel"; an embedded icon is a descendant of it.
    lines = tree.splitlines()
    for i, line in enumerate(lines):
        if '"panel"' in line:
            indent = len(line) - len(line.lstrip())
            for below in lines[i + 1:]:
                if below.strip() and len(below) - len(below.lstrip()) <= indent:
                    break
                if "zorbits-desktop" in below or "Zorbits!" in below:
                    return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--phone", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fake-adb", required=True)
    ap.add_argument("--env-scripts", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshots", required=True)
    ap.add_argument("--screenshot-name", help="default: desktop-e2e.png, desktop-wayland-e2e.png for --session wayland")
    ap.add_argument("--session", choices=("x11", "wayland"), default="x11",
                    help="the display server: Xvfb with trayer (XEmbed), or weston's headless backend with a "
                         "StatusNotifierItem host (gtk-sni-tray-standalone)")
    ap.add_argument("--library", help="a library database to use (the demo's); default: three generated tones")
    ap.add_argument("--route", choices=("usb", "address", "wifi"), default="usb",
                    help="how the app reaches the phone: the fake adb's forward (the test), the address remembered "
                         "for it, or Wi-Fi through the Avahi daemon on the system bus")
    ap.add_argument("--phone-name", default="E2E Phone")
    args = ap.parse_args()

    work = os.path.abspath(args.work)
    # A keyring left by a run that was killed is stopped by its PID files before they go.
    keyring_down = [os.path.join(args.env_scripts, "keyring-down.sh"), os.path.join(work, "keyring")]
    subprocess.run(["bash"] + keyring_down, capture_output=True, timeout=60)
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work, exist_ok=True)
    os.makedirs(args.screenshots, exist_ok=True)
    procs = Processes(work)
    procs.screenshot = os.path.join(args.screenshots, args.screenshot_name or (
        "desktop-wayland-e2e.png" if args.session == "wayland" else "desktop-e2e.png"))
    started_at = time.monotonic()
    try:
        run(args, work, procs)
        log("passed in %.1f s" % (time.monotonic() - started_at))
        return 0
    except Failure as e:
        log("FAILED:", e)
        print_logs(work, [name + ".log" for name in ("desktop", "desktop-second", "phone", "trayer", "a11y", "xvfb",
                                                   "weston", "sni-host", "sni-watcher")])
        return 1
    finally:
        try:
            procs.shoot()  # when a failure came first
        except Exception as e:
            log("screenshot failed:", e)
        procs.stop_all()


def run(args, work, procs):
    # The token goes to the keyring started here, never to files.
    base_env = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ZORBITS_INSECURE_FILE_SECRETS")}
    base_env.pop("QT_QPA_PLATFORM", None)

    wayland = args.session == "wayland"
    if not wayland:
        display = start_xvfb(procs, base_env)
        log("Xvfb on", display)

    # A private session bus with an unlocked keyring on it.
    keyring_dir = os.path.join(work, "keyring")
    up = subprocess.run(["bash", os.path.join(args.env_scripts, "keyring-up.sh"), keyring_dir], env=base_env,
                        capture_output=True, text=True, timeout=60)
    procs.cleanups.append(lambda: subprocess.run(["bash", os.path.join(args.env_scripts, "keyring-down.sh"), keyring_dir],
                                                 env=base_env, capture_output=True, timeout=60))
    if up.returncode != 0:
        raise Failure("the keyring did not start: " + up.stdout + up.stderr)
    bus = open(keyring_dir + ".env").read().strip().split("=", 1)[1]

    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, exist_ok=True)
    os.chmod(runtime, 0o700)
    session_env = dict(base_env, DBUS_SESSION_BUS_ADDRESS=bus, XDG_RUNTIME_DIR=runtime,
                       HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
                       XDG_DATA_HOME=os.path.join(work, "home", ".local", "share"),
                       XDG_CACHE_HOME=os.path.join(work, "home", ".cache"), NO_AT_BRIDGE="0")
    os.makedirs(session_env["HOME"], exist_ok=True)
    if wayland:
        session_env["WAYLAND_DISPLAY"] = start_weston(procs, work, session_env)
        log("weston on", session_env["WAYLAND_DISPLAY"])
    else:
        session_env["DISPLAY"] = display
    procs.display_env = session_env
    # This process speaks to the accessibility bus of this session too (pyatspi reads these).
    for name in ("WAYLAND_DISPLAY" if wayland else "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
        os.environ[name] = session_env[name]

    start_a11y(procs, session_env)

    # The tray host.
    if wayland:
        start_sni_host(procs, session_env)
        sni = Sni(bus)
    else:
        procs.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                               "--transparent", "false", "--tint", "0xdddddd"], session_env)

        def trayer_up():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=session_env, capture_output=True, text=True).stdout
            return '"panel"' in tree
        wait_for("trayer's panel", trayer_up, 15)

    # The phone, with pairing open.
    phone_dir = os.path.join(work, "phone")
    phone_out = open(os.path.join(work, "phone.out"), "w+b")
    announce = [] if args.route == "wifi" else ["--no-announce"]
    phone = procs.start("phone", [args.phone, "--data", phone_dir, "--port", "0", "--control-port", "0", "--pairing",
                                  "--name", args.phone_name] + announce, base_env, stdout=phone_out)

    def phone_printed():
        text = open(os.path.join(work, "phone.out")).read()
        if phone.poll() is not None:
            raise Failure("zorbits-phone exited: " + open(os.path.join(work, "phone.err")).read())
        return text if re.search(r"^ready$", text, re.M) else None
    printed = wait_for("zorbits-phone", phone_printed, 30)
    values = dict(line.split(" ", 1) for line in printed.splitlines() if " " in line)
    port, code, control = values["port"], values["code"], values["control"]
    log("zorbits-phone on port", port, "with the code", code)

    home = os.path.join(work, "zorbits")
    os.makedirs(home, exist_ok=True)
    app_env = dict(session_env, ZORBITS_HOME=home, ZORBITS_LIBRARY=args.library or os.path.join(work, "library.db"),
                   ZORBITS_MAC_NAME="E2E Computer", QT_QPA_PLATFORM="wayland" if wayland else "xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1")
    if args.route == "usb":
        # The fake adb lists one ready device; its forward answers with the phone's port.
        adb_dir = os.path.join(work, "adb")
        os.makedirs(adb_dir, exist_ok=True)
        with open(os.path.join(adb_dir, "devices.out"), "w") as f:
            f.write("List of devices attached\n%s          device usb:1-1 product:phone model:Pixel_7 device:phone transport_id:1\n\n" % SERIAL)
        with open(os.path.join(adb_dir, "forward.out"), "w") as f:
            f.write(port + "\n")
        app_env.update(ZORBITS_ADB=os.path.abspath(args.fake_adb), FAKE_ADB_DIR=adb_dir)
    else:
        # No USB here: an adb that fails (the real one would start a server of its own).
        app_env["ZORBITS_ADB"] = "/bin/false"
    if args.route == "address":
        with open(os.path.join(home, "addresses.json"), "w") as f:
            json.dump({values["id"]: {"host": "127.0.0.1", "port": int(port)}}, f)
    if args.route != "wifi":
        app_env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-system-bus")
    # libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated but shorter than
    # its bound; AddressSanitizer's strict string checks read past it. Our code keeps them.
    if "ASAN_OPTIONS" in app_env:
        app_env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        # Under Wayland Qt loads Mesa's EGL driver, which leaks a little as it starts; the
        # short stacks of the fast unwinder end in the driver's unloaded module, with no
        # library to know it by (tests/lsan.supp names libEGL_mesa).
        if wayland:
            app_env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    files = None if args.library else make_library(os.path.join(work, "music"), args.cli, app_env)

    # The first start: in the tray only.
    desktop = procs.start("desktop", [args.desktop, "--hidden"], app_env)

    def desktop_app():
        if desktop.poll() is not None:
            raise Failure("zorbits-desktop exited with status %s" % desktop.returncode)
        return find_app("zorbits-desktop")
    app = wait_for("zorbits-desktop on the accessibility bus", desktop_app, 30)
    if wayland:
        item = wait_for("the icon with the StatusNotifierItem host", lambda: sni.item_of(desktop.pid), 15)
        icon = str(sni.item_props(item)["IconName"])
        if not icon.startswith("app.zorbits.desktop"):
            raise Failure("the tray item names the icon %r" % icon)
        log("the icon is with the tray host:", item[0], icon)
    else:
        wait_for("the icon in the tray", lambda: tray_icon_embedded(session_env, desktop.pid), 15)
        log("the icon is in the tray")
    if find(app, role="frame"):
        raise Failure("the window is open after a start with --hidden")
    if wayland:
        time.sleep(0.5)  # the host draws the icon
        procs.shoot_to(os.path.join(args.screenshots, "desktop-wayland-tray.png"))
        # A click on the icon opens the window; its Close Window closes it again.
        sni.activate(item)
        shown = wait_for("the window opened from the tray", lambda: find(app, role="frame"), 15)
        press(wait_for('"Close Window"', lambda: find(shown, name="Close Window", visible=False), 10))
        wait_for("the window closed", lambda: not find(app, role="frame"), 10)
        log("a click on the icon opened the window")

    # A second start shows the window and exits 0. Under Wayland it carries the activation
    # token a launcher gives the program it starts, for the first one to raise its window with.
    def second_start(label):
        second_env = dict(app_env, XDG_ACTIVATION_TOKEN="zorbits-e2e-launch") if wayland else app_env
        waited_status(procs.start("desktop-second", [args.desktop], second_env), 20, "the second start", 0)
        log(label, "exited 0")
    second_start("a second start")
    window = wait_for("the window shown by the second start", lambda: find(app, role="frame"), 15,
                      context=lambda: ", ".join("%s[%s]" % (c.name, c.getRoleName()) for c in walk(app) if c.getRoleName() in ("frame", "window", "dialog")))
    if desktop.poll() is not None:
        raise Failure("the first zorbits-desktop exited")

    # The USB row, then pairing with the phone's code.
    status = {"usb": "Connected by USB", "address": "Connected at 127.0.0.1:" + port, "wifi": "On Wi-Fi"}[args.route]
    row = wait_for("the phone's row", lambda: find(window, name="%s, %s" % (args.phone_name, status), role="list item"), 30,
                   context=lambda: shown_names(window))
    log("the phone's row is there:", row.name)
    field = wait_for('"Pairing code"', lambda: find(window, name="Pairing code"), 15, context=lambda: shown_names(window))
    field.queryEditableText().setTextContents(code)
    pair = wait_for('"Pair"', lambda: find(window, name="Pair", role="push button"), 10, context=lambda: shown_names(window))
    press(pair)
    entire = wait_for("the phone detail", lambda: find(window, name="Entire music library", role="radio button"), 30, context=lambda: shown_names(window))
    log("paired; the phone detail shows")
    if os.path.exists(os.path.join(home, "insecure-secrets")):
        raise Failure("the token was written to a file, not to the keyring")

    # The sync of the entire library.
    if not entire.getState().contains(a11y().STATE_CHECKED):
        press(entire)
        wait_for('"Entire music library" checked', lambda: entire.getState().contains(a11y().STATE_CHECKED), 10)
    sync = wait_for('"Sync"', lambda: (lambda b: b if b and b.getState().contains(a11y().STATE_ENABLED) else None)(
        find(window, name="Sync", role="push button")), 15)
    press(sync)
    summary = wait_for("the summary line", lambda: find(window, pattern=r"^(\d+ songs? added \(.+\)|Everything was already up to date)"), 60,
                       context=lambda: shown_names(window))
    log("summary:", summary.name)

    # The phone holds every song, byte for byte.
    state = json.load(urllib.request.urlopen("http://127.0.0.1:%s/state" % control, timeout=10))
    held = {t["title"]: os.path.join(phone_dir, "music", t["path"]) for t in state["tracks"]}
    if files is not None:
        if sorted(held) != sorted(files):
            raise Failure("the phone holds %s, the library has %s" % (sorted(held), sorted(files)))
        for title, path in files.items():
            if open(held[title], "rb").read() != open(path, "rb").read():
                raise Failure("%s on the phone differs from the library's file" % title)
        log("the phone holds all %d songs, byte for byte" % len(files))

    second_start("a last second start")
    if desktop.poll() is not None:
        raise Failure("zorbits-desktop exited after the last second start")
    # The picture of the screen before the app goes.
    procs.shoot()

    if wayland:
        # Quit Zorbits! from the tray's menu, as the host opens it: the app ends, with status 0.
        entries = [label for _, label, _ in sni.menu(item)]
        if "%s: %s" % (args.phone_name, status) not in entries or "Sync Now" not in entries:
            raise Failure("the tray menu is %s" % entries)
        log("the tray menu:", entries)
        quit_at = time.monotonic()
        sni.click(item, "Quit Zorbits!")
    else:
        # Quit Zorbits! from the window's menu: the app ends, with status 0.
        quit_item = wait_for('"Quit Zorbits!" in the window\'s menu', lambda: find(window, name="Quit Zorbits!", visible=False), 10,
                             context=lambda: ", ".join(names(window, visible=False)[:80]))
        quit_at = time.monotonic()
        press(quit_item)
    try:
        status = desktop.wait(20)
    except subprocess.TimeoutExpired:
        raise Failure("zorbits-desktop did not quit within 20 s of Quit Zorbits!")
    if status != 0:
        raise Failure("zorbits-desktop quit with status %s" % status)
    log("Quit Zorbits! ended the app with status 0 in %.2f s" % (time.monotonic() - quit_at))


if __name__ == "__main__":
    sys.exit(main())
