"""A protocol-server test host in process mode (mode 2 by default: its
modules run in the host itself) on loopback TCP, and viewers logged in to
it with method 6, encrypted under the exchange's key and multichannel,
ready to open channels."""

import os
import tempfile

from viewer import records as r
from viewer.login import Credentials, Viewer, connect, login
from viewer.records import Command
from viewer.session import Session
from viewer.tests.peer_process import PeerProcess

HOST = os.environ.get("VKP_SERVER_TEST_HOST")
USER = "alice"
PASSWORD = "s3cret pass"


def start_x_session(test, prefix):
    """A temporary directory (`test.dir`) holding a private HOME, the X server
    `test.start_display()` starts in it (`test.display`) and the environment
    of the session's clients, the host among them (`test.env`)."""
    directory = tempfile.TemporaryDirectory(prefix=prefix)
    test.addCleanup(directory.cleanup)
    test.dir = directory.name
    home = os.path.join(test.dir, "home")
    os.mkdir(home, 0o700)
    test.display = test.start_display()
    test.env = {key: value for key, value in os.environ.items() if key != "WAYLAND_DISPLAY"}
    test.env.update(DISPLAY=test.display, HOME=home, XDG_RUNTIME_DIR=home)


class TestHost:
    def __init__(self, test, directory, *args, mode=2, env=None):
        self.password_file = os.path.join(directory, "password")
        with open(self.password_file, "w", encoding="utf-8") as file:
            file.write(PASSWORD + "\n")
        command = [HOST, "--mode", str(mode), "--methods", "6", "--user", USER,
                   "--password-file", self.password_file, *args]
        self.proc = PeerProcess(*command, env=env)
        test.addCleanup(self.proc.kill)
        self.port = self.proc.port()
        self.test = test

    def lines(self):
        return self.proc.wait_stdout(lambda lines: lines, what="output")

    def wait_line(self, line, count=1):
        self.proc.wait_stdout(lambda lines: lines.count(line) >= count or None,
                              what=f"{count} line(s) {line!r}")

    def wait_prefix(self, prefix):
        self.proc.wait_stdout(lambda lines: any(line.startswith(prefix) for line in lines) or None,
                              what=f"a line starting {prefix!r}")

    def session(self):
        """A logged-in, encrypted, multichannel viewer's session steps."""
        viewer = Viewer(connect(("tcp", "127.0.0.1", self.port)), timeout=60.0)
        self.test.addCleanup(viewer.close)
        outcome = login(viewer, r.INTENT_REMOTE_CONTROL, 6, Credentials(user=USER, password=PASSWORD))
        self.test.assertEqual(outcome.result, 0, outcome.errors)
        steps = Session(viewer)
        self.test.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
        steps.start_multichannel()
        return steps
