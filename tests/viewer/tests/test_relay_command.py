"""The relay and rfb commands against the Python stand-in of the server
test host, which relays in place to a local service of the test's own."""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from viewer.tests.peer_process import PeerProcess

HERE = os.path.dirname(os.path.abspath(__file__))
VIEWER_ROOT = os.path.join(HERE, "..", "..")
BANNER = b"SSH-2.0-local-echo\r\n"


def serve(handler):
    """A local service on 127.0.0.1 running handler(connection) per
    connection on a thread; its port."""
    listener = socket.create_server(("127.0.0.1", 0))

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


def echo_service(connection):
    """Sends a banner first, as ssh servers do, then echoes until the end."""
    with connection:
        connection.sendall(BANNER)
        while data := connection.recv(65536):
            connection.sendall(data)


def vnc_service(connection):
    with connection:
        connection.sendall(b"RFB 003.008\n")
        assert connection.recv(12) == b"RFB 003.008\n"
        connection.sendall(b"\x01\x01")
        assert connection.recv(1) == b"\x01"
        connection.sendall(struct.pack(">I", 0))
        connection.recv(1)
        name = b"fake desktop"
        connection.sendall(struct.pack(">HH", 1280, 720) + bytes(16) + struct.pack(">I", len(name)) + name)
        connection.recv(1)


class HostCase(unittest.TestCase):
    """The stand-in of the server host, relaying to a port of the test's."""

    def password_file(self):
        directory = tempfile.TemporaryDirectory(prefix="wt-view-relay-")
        self.addCleanup(directory.cleanup)
        self.password_path = os.path.join(directory.name, "password")
        with open(self.password_path, "w", encoding="utf-8") as file:
            file.write("secret\n")
        return self.password_path

    def start_host(self, service):
        listener = serve(service)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        host = PeerProcess(sys.executable, os.path.join(HERE, "fake_server_host.py"), "--mode", "1",
                           "--methods", "6", "--password-file", self.password_file(), "--relay-port", str(port))
        self.addCleanup(host.kill)
        return host.port(), port

    def viewer(self, command, host_port, *options, data=b""):
        return subprocess.run(
            [sys.executable, "-m", "viewer", command, "--connect", f"127.0.0.1:{host_port}", "--method", "6",
             "--user", "user", "--password-file", self.password_path, *options],
            cwd=VIEWER_ROOT, input=data, capture_output=True, timeout=120)


class RelayCommandTest(HostCase):
    def test_standard_input_and_output_through_the_relay(self):
        host_port, service_port = self.start_host(echo_service)
        data = os.urandom(300000)
        for options in ([], ["--encrypt"]):
            with self.subTest(options=options):
                done = self.viewer("relay", host_port, "--port", str(service_port), *options, data=data)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, BANNER + data, "nothing but the relay on standard output")
                self.assertIn(b"RESULT 0", done.stderr)
                self.assertIn(b"RELAY 0 ENCRYPTED %d" % (1 if options else 0), done.stderr)

    def test_a_port_the_owner_does_not_list(self):
        host_port, service_port = self.start_host(echo_service)
        done = self.viewer("relay", host_port, "--port", str(service_port + 1), data=b"x")
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertIn(b"RELAY -8 ENCRYPTED 0", done.stderr)

    def test_rfb_handshake_through_the_relay(self):
        host_port, service_port = self.start_host(vnc_service)
        done = self.viewer("rfb", host_port, "--port", str(service_port), "--encrypt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().splitlines(), ["RFB 3.8", "SIZE 1280x720", "NAME fake desktop"])


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def start_sshd(test):
    """A real sshd on a free loopback port, ended by the test's cleanups;
    (port, the client's identity file)."""
    try:
        os.makedirs("/run/sshd", exist_ok=True)
    except PermissionError:
        test.skipTest("/run/sshd cannot be made")
    directory = tempfile.TemporaryDirectory(prefix="wt-view-sshd-")
    test.addCleanup(directory.cleanup)
    keys = directory.name
    for name in ("host", "client"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)],
                       check=True, timeout=60)
    shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
    port = free_port()
    sshd = PeerProcess("/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-o", f"ListenAddress=127.0.0.1:{port}",
                       "-o", f"HostKey={os.path.join(keys, 'host')}",
                       "-o", f"AuthorizedKeysFile={os.path.join(keys, 'authorized_keys')}",
                       "-o", "StrictModes=no", "-o", "PidFile=none", "-o", "PermitRootLogin=prohibit-password")
    test.addCleanup(sshd.kill)
    with sshd.cond:
        if not sshd.cond.wait_for(lambda: any("Server listening on" in line for line in sshd.stderr if line)
                                  or None in sshd.stderr, 60):
            raise AssertionError("sshd did not listen")
    if not any("Server listening on" in line for line in sshd.stderr if line):
        raise AssertionError(f"sshd ended: {sshd.errors()}")
    return port, os.path.join(keys, "client")


def ssh_echo(identity, proxy, text):
    """ssh, its ProxyCommand `proxy`, running echo TEXT as this user."""
    user = os.environ.get("USER") or "root"
    return subprocess.run(
        ["ssh", "-F", "/dev/null", "-i", identity, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", f"ProxyCommand={proxy}", f"{user}@agent", "echo", text],
        cwd=VIEWER_ROOT, capture_output=True, text=True, timeout=120)


def start_x_server(test, command):
    """An X server run by `command` (-displayfd added), ended by the test's
    cleanups; its display name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen([*command, "-displayfd", str(write_end)], pass_fds=(write_end,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    test.addCleanup(stop, server)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    if not number.isdigit():
        raise AssertionError(f"{command[0]} gave no display number")
    return f":{number}"


def start_xvfb(test, size):
    """An Xvfb display of the given size; its name. It keeps its state when its last client leaves,
    as a desktop session does: without -noreset a root painted by a client that has ended is back to
    black before the next client connects."""
    return start_x_server(test, ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{size}x24"])


def stop(process):
    if process.poll() is None:
        os.kill(process.pid, 15)
    process.wait(60)


@unittest.skipUnless(shutil.which("ssh") and shutil.which("ssh-keygen") and os.path.exists("/usr/sbin/sshd"),
                     "openssh-client and openssh-server are not installed")
class SshThroughTheRelayTest(HostCase):
    """A real sshd behind the stand-in's relay, reached by ssh with the relay
    command as its ProxyCommand."""

    def test_ssh_runs_a_command_through_the_relay(self):
        port, identity = start_sshd(self)
        host = PeerProcess(sys.executable, os.path.join(HERE, "fake_server_host.py"), "--mode", "1",
                           "--methods", "6", "--password-file", self.password_file(), "--relay-port", str(port))
        self.addCleanup(host.kill)
        host_port = host.port()
        for options in ("", " --encrypt"):
            with self.subTest(options=options):
                proxy = (f"{sys.executable} -m viewer relay --connect 127.0.0.1:{host_port} --method 6 --user user"
                         f" --password-file {self.password_path} --port {port}{options}")
                done = ssh_echo(identity, proxy, "through the relay")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "through the relay\n")
                self.assertTrue(re.search(r"RELAY 0 ENCRYPTED %d" % (1 if options else 0), done.stderr), done.stderr)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("x11vnc"), "xvfb and x11vnc are not installed")
class VncThroughTheRelayTest(HostCase):
    """x11vnc on an Xvfb display behind the relay: its ServerInit shows the
    display's size."""

    def test_server_init_through_the_relay(self):
        display = start_xvfb(self, "1024x768")
        # -noshm: killed, x11vnc would leave its shared-memory segments behind for good
        vnc = PeerProcess("x11vnc", "-noshm", "-localhost", "-nopw", "-rfbport", str(free_port()), "-display", display,
                          "-forever", "-shared")
        # x11vnc goes before the display it serves (cleanups run last first)
        self.addCleanup(vnc.kill)
        port = int(vnc.ready_line(r"PORT=(\d+)").group(1))
        host = PeerProcess(sys.executable, os.path.join(HERE, "fake_server_host.py"), "--mode", "1",
                           "--methods", "6", "--password-file", self.password_file(), "--relay-port", str(port))
        self.addCleanup(host.kill)
        done = self.viewer("rfb", host.port(), "--port", str(port), "--encrypt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("SIZE 1024x768", done.stdout.decode().splitlines())


if __name__ == "__main__":
    unittest.main()
