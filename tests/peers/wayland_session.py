"""A headless GNOME Wayland session for the Wayland back-end's tests.

Run under dbus-run-session with a private XDG_RUNTIME_DIR (mode 0700) and HOME:

    dbus-run-session -- /usr/bin/python3 wayland_session.py NAME [--portal CODE] WxH [WxH ...]

Starts pipewire, then wireplumber, then Mutter (headless, Wayland, Xwayland, one virtual monitor
per size) with this script as its helper. With --portal, then the stand-in portal back end
(portal_backend.py, its Start answering CODE) and, once it owns its name, the real
xdg-desktop-portal in front of it, found through a private XDG_DESKTOP_PORTAL_DIR; ready once
org.freedesktop.portal.Desktop is owned. Then it prints one line

    ready WAYLAND_DISPLAY=... DISPLAY=... XAUTHORITY=... DBUS_SESSION_BUS_ADDRESS=...

once Mutter owns org.gnome.Mutter.ScreenCast. Closing standard input ends the session: the helper
is stopped by its PID (Mutter exits with it), then wireplumber and pipewire. Every wait is a
readiness check (a socket accepting, a client listed, a bus name owned), bounded in time.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import time


def helper_main():
    # Mutter's helper: hands the session's environment to the stack through the FIFO in argv[2]
    # (Mutter keeps no other descriptor open for its helper) and blocks until it is stopped.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    fd = os.open(sys.argv[2], os.O_WRONLY)
    line = "WAYLAND_DISPLAY=%s DISPLAY=%s XAUTHORITY=%s\n" % (
        os.environ.get("WAYLAND_DISPLAY", ""),
        os.environ.get("DISPLAY", ""),
        os.environ.get("XAUTHORITY", ""),
    )
    os.write(fd, ("%d " % os.getpid()).encode() + line.encode())
    os.close(fd)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


def wait_until(check, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.02)
    sys.stderr.write("wayland_session: %s not ready\n" % what)
    sys.exit(1)


def pipewire_accepts():
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def wireplumber_listed():
    r = subprocess.run(["pw-cli", "ls", "Client"], capture_output=True, text=True, timeout=10)
    return "WirePlumber" in r.stdout


def open_fifo(path, mutter):
    # A FIFO opened for reading without blocking; until the helper opens its end, select does not
    # report it (Linux reports the end of a FIFO only after a writer came and went).
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    end = time.monotonic() + 30
    while time.monotonic() < end and mutter.poll() is None:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            os.set_blocking(fd, True)
            return fd
    sys.stderr.write("wayland_session: mutter ended before its helper spoke\n")
    sys.exit(1)


def gdbus_wait(name):
    r = subprocess.run(["gdbus", "wait", "--session", "--timeout", "20", name], timeout=30)
    if r.returncode != 0:
        sys.stderr.write("wayland_session: no %s\n" % name)
        sys.exit(1)


def start_portal(code, children):
    # The stand-in first, then the frontend, which looks its back ends up once, when it starts.
    runtime = os.environ["XDG_RUNTIME_DIR"]
    portals = os.path.join(runtime, "portals")
    os.mkdir(portals, 0o700)
    desktop = "ywltest"
    with open(os.path.join(portals, desktop + ".portal"), "w") as f:
        f.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.%s\n"
                "Interfaces=org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.ScreenCast;\n"
                "UseIn=%s\n" % (desktop, desktop))
    log = open(os.path.join(runtime, "portal.log"), "w")
    backend = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "portal_backend.py"),
                                desktop, "--start-response", str(code)],
                               stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    children.append(backend)
    gdbus_wait("org.freedesktop.impl.portal.desktop." + desktop)
    env = dict(os.environ, XDG_DESKTOP_PORTAL_DIR=portals, XDG_CURRENT_DESKTOP=desktop)
    frontend = subprocess.Popen(["/usr/libexec/xdg-desktop-portal", "--verbose"], env=env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
    children.append(frontend)
    gdbus_wait("org.freedesktop.portal.Desktop")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    name = sys.argv[1]
    sizes = sys.argv[2:]
    portal = None
    if sizes[:1] == ["--portal"]:
        portal = int(sizes[1])
        sizes = sizes[2:]
    sizes = sizes or ["1280x720"]
    quiet = subprocess.DEVNULL
    children = []
    helper_pid = 0
    try:
        pipewire = subprocess.Popen(["pipewire"], stdout=quiet, stderr=quiet, stdin=quiet)
        children.append(pipewire)
        wait_until(pipewire_accepts, 20, "pipewire")
        wireplumber = subprocess.Popen(["wireplumber"], stdout=quiet, stderr=quiet, stdin=quiet)
        children.append(wireplumber)
        wait_until(wireplumber_listed, 20, "wireplumber")

        fifo = os.path.join(os.environ["XDG_RUNTIME_DIR"], "wayland_session.fifo")
        os.mkfifo(fifo, 0o600)
        argv = ["mutter", "--headless", "--wayland", "--wayland-display", name]
        for size in sizes:
            argv += ["--virtual-monitor", size]
        argv += ["--", "/usr/bin/python3", os.path.abspath(__file__), "--helper", fifo]
        log = open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "mutter.log"), "w")
        mutter = subprocess.Popen(argv, stdout=log, stderr=log, stdin=quiet)
        children.append(mutter)
        # Opening the FIFO blocks until the helper opens it; a Mutter that dies first is noticed by
        # the watchdog below.
        read_end = open_fifo(fifo, mutter)
        helper_line = b""
        while not helper_line.endswith(b"\n"):
            piece = os.read(read_end, 4096)
            if not piece:
                sys.stderr.write("wayland_session: mutter ended before its helper spoke\n")
                sys.exit(1)
            helper_line += piece
        os.close(read_end)
        pid_text, helper_line = helper_line.split(b" ", 1)
        helper_pid = int(pid_text)
        gdbus_wait("org.gnome.Mutter.ScreenCast")
        if portal is not None:
            start_portal(portal, children)
        print("ready %s DBUS_SESSION_BUS_ADDRESS=%s" % (helper_line.decode().strip(),
                                                       os.environ["DBUS_SESSION_BUS_ADDRESS"]), flush=True)
        sys.stdin.read()
    finally:
        # The portal's pieces, which came after Mutter, go before it.
        while children and children[-1].args[0] != "mutter":
            stop(children.pop())
        # Mutter exits with its helper, which is stopped first by the PID it reported.
        if helper_pid:
            try:
                os.kill(helper_pid, signal.SIGTERM)
            except OSError:
                pass
        for child in reversed(children):
            if child.args[0] == "mutter":
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    pass
            stop(child)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--helper":
        helper_main()
    else:
        main()
