"""The relay and rfb commands against the Python stand-in of the server
test host, which relays in place to a local service of the test's own."""

import os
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


class RelayCommandTest(unittest.TestCase):
    def start_host(self, service):
        listener = serve(service)
        self.addCleanup(listener.close)
        directory = tempfile.TemporaryDirectory(prefix="wt-view-relay-")
        self.addCleanup(directory.cleanup)
        self.password_file = os.path.join(directory.name, "password")
        with open(self.password_file, "w", encoding="utf-8") as file:
            file.write("secret\n")
        port = listener.getsockname()[1]
        host = PeerProcess(sys.executable, os.path.join(HERE, "fake_server_host.py"), "--mode", "1",
                           "--methods", "6", "--password-file", self.password_file, "--relay-port", str(port))
        self.addCleanup(host.kill)
        return host.port(), port

    def viewer(self, command, host_port, *options, data=b""):
        return subprocess.run(
            [sys.executable, "-m", "viewer", command, "--connect", f"127.0.0.1:{host_port}", "--method", "6",
             "--user", "user", "--password-file", self.password_file, *options],
            cwd=VIEWER_ROOT, input=data, capture_output=True, timeout=120)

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


if __name__ == "__main__":
    unittest.main()
