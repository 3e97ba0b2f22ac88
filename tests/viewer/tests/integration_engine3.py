"""Integration test: channels, the session-agent hand-off, stream encryption
and relays, over two test-host processes.

The service is a test host in mode 1 on loopback TCP, its owner setting the
session agent's socket (--proxy-endpoint), the relay ports and the key; the
session agent is a test host in mode 0 with immediate multichannel on a
Unix socket in a temporary directory. Both register the remote-control echo
module ("ECHOVIDEO" ..., message by message) and the plain one ("ECHORAW",
byte by byte). The viewer drives the service over real sockets. The host's
path comes from VKP_SERVER_TEST_HOST; without it the test is skipped,
unless CI is set.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from viewer import channel
from viewer import messages as m
from viewer import records as r
from viewer.login import Credentials, Viewer, connect, login
from viewer.records import Command
from viewer.session import Session
from viewer.tests.peer_process import PeerProcess, program_from_environment
from viewer.tests.test_relay_command import (BANNER, echo_service, free_port, serve, ssh_echo, start_sshd,
                                              start_xvfb)

HOST = os.environ.get("VKP_SERVER_TEST_HOST")
VIEWER_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

USER = "alice"
PASSWORD = "s3cret pass"
KEY = bytes(range(0x10, 0x20))
MIB = 1 << 20

SESSION_CHANGE = (-10118, "Session change")
SESSION_FINISHED = (-10128, "Session finished")
ENCRYPTION_REQUIRED = (-10102, "Encryption required")


def echo_messages(count, size):
    """Video error messages whose texts fill `size` bytes each, all different."""
    return [m.VideoError(code=-index - 1, text=f"{index:08d}" + "e" * (size - 8)) for index in range(count)]


class Agent:
    """The session agent: a mode-0 host on DIR/vkp.sock; restartable on the
    same path."""

    def __init__(self, test, directory, *args):
        self.test = test
        self.dir = directory
        self.args = args
        self.proc = None
        self.start()

    def start(self):
        self.proc = PeerProcess(HOST, "--mode", "0", "--multichannel", "--unix", self.dir, *self.args)
        self.test.addCleanup(self.proc.kill)
        self.path = self.proc.ready_line(r"PATH (.+)").group(1)
        return self

    def kill(self):
        """SIGKILL, as a crashed session agent ends; its socket file stays behind."""
        self.proc.kill()


class Service:
    """The service: a mode-1 host on loopback TCP."""

    def __init__(self, test, directory, *args, endpoint=None, relay_ports=(), key=None):
        password = os.path.join(directory, "password")
        with open(password, "w", encoding="utf-8") as file:
            file.write(PASSWORD + "\n")
        command = [HOST, "--mode", "1", "--methods", "4,6", "--user", USER, "--password-file", password, *args]
        if endpoint is not None:
            command += ["--proxy-endpoint", endpoint]
        if relay_ports:
            command += ["--relay-ports", ",".join(str(port) for port in relay_ports)]
        if key is not None:
            key_file = os.path.join(directory, "key")
            with open(key_file, "w", encoding="utf-8") as file:
                file.write(key.hex() + "\n")
            command += ["--key-file", key_file]
        self.key_file = command[-1] if key is not None else None
        self.password_file = password
        self.proc = PeerProcess(*command)
        test.addCleanup(self.proc.kill)
        self.port = self.proc.port()
        self.test = test

    def lines(self):
        return self.proc.wait_stdout(lambda lines: lines, what="output")

    def wait_line(self, pattern, start=0):
        regex = re.compile(pattern)
        return self.proc.wait_stdout(
            lambda lines: next((line for line in lines[start:] if regex.fullmatch(line)), None),
            what=f"a line like {pattern!r}")

    def session(self, method=6, intent=r.INTENT_REMOTE_CONTROL, key=None):
        """A logged-in viewer's session steps; method 6 leaves a stream key."""
        viewer = Viewer(connect(("tcp", "127.0.0.1", self.port)), timeout=60.0)
        self.test.addCleanup(viewer.close)
        outcome = login(viewer, intent, method, Credentials(user=USER, password=PASSWORD))
        self.test.assertEqual(outcome.result, 0, outcome.errors)
        return Session(viewer, key=key)

    def channels(self, method=6, intent=r.INTENT_REMOTE_CONTROL, key=None):
        """A session encrypted and multichannel, ready to open channels."""
        steps = self.session(method, intent, key)
        self.test.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
        steps.start_multichannel()
        return steps


class Engine3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_SERVER_TEST_HOST", "VKPServerTestHost")

    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="wt-v27-engine3-")
        self.addCleanup(directory.cleanup)
        self.dir = directory.name

    def agent(self, *args):
        return Agent(self, self.dir, *args)

    def service(self, *args, **kwargs):
        return Service(self, self.dir, *args, **kwargs)

    def echo(self, steps, number, messages):
        """Sends the messages on the channel; asserts they come back, decoded
        with the channel's vocabulary, unchanged and in order."""
        data = b"".join(channel.frame(message.encode()) for message in messages)
        steps.send_channel(number, data)
        back = channel.Reassembler().feed(steps.channel_bytes(number, len(data)))
        self.assertEqual([m.decode("video", payload) for payload in back], messages)

    def raw_echo(self, steps, number, size):
        data = os.urandom(size)
        before = len(steps.conn.channel_data.get(number, b""))
        steps.send_channel(number, data)
        self.assertEqual(steps.channel_bytes(number, before + size)[before:], data)

    def plain_round_trip(self, steps):
        """A ping over a stream still plain: the service wants encryption first."""
        steps.send(Command.PING)
        self.assertEqual(self.wait_error(steps, ENCRYPTION_REQUIRED[0]), ENCRYPTION_REQUIRED)

    def wait_error(self, steps, code):
        error = steps.take(Command.ERROR, lambda record: record.code == code, what=f"error {code}")
        return error.code, error.text


class HandOffTest(Engine3Test):
    def test_a_remote_control_channel_is_answered_by_the_session_side(self):
        agent = self.agent()
        service = self.service(endpoint=agent.path)
        steps = service.channels()
        self.assertEqual(steps.open_channel(3, "ECHOVIDEO"), 0)
        self.echo(steps, 3, echo_messages(16, 64 * 1024))
        agent.proc.wait_stdout(lambda lines: "OPENED" in lines or None, what="the agent's OPENED line")
        self.assertNotIn("OPENED", service.lines(), "the echo module must not run in the service")

    def test_a_killed_session_agent_gives_the_session_error_and_a_restart_serves_the_next_open(self):
        # (the owner's session list, the session selected, the error after the kill)
        rows = [((), None, SESSION_CHANGE),
                (("--sessions", "1,__newSession__"), "__newSession__", SESSION_FINISHED),
                (("--sessions", "1,2:virtual"), "2", SESSION_FINISHED),
                (("--sessions", "1,2:virtual"), "1", SESSION_CHANGE)]
        for sessions, selected, error in rows:
            with self.subTest(sessions=sessions, selected=selected):
                agent = self.agent()
                service = self.service(*sessions, endpoint=agent.path)
                steps = service.channels()
                if selected is not None:
                    self.assertEqual(steps.select_session(selected), 0)
                self.assertEqual(steps.open_channel(3, "ECHOVIDEO"), 0)
                self.echo(steps, 3, echo_messages(2, 100))
                mark = len(service.lines())
                agent.kill()
                self.assertEqual(self.wait_error(steps, error[0]), error)
                agent.start()
                self.assertEqual(steps.open_channel(5, "ECHOVIDEO"), 0)
                if error == SESSION_CHANGE:
                    # only a session change asks the owner for the session agent again
                    service.wait_line("NEEDS_USER_AGENT", mark)
                self.echo(steps, 5, echo_messages(3, 1000))
                steps.ping()

    def test_nothing_listening_on_the_agent_socket(self):
        service = self.service(endpoint=os.path.join(self.dir, "vkp.sock"))
        steps = service.channels()
        self.assertEqual(steps.open_channel(3, "ECHOVIDEO"), -10136)
        steps.ping()

    def test_the_plain_module_runs_in_the_service_and_outlives_the_agent(self):
        agent = self.agent()
        service = self.service(endpoint=agent.path)
        steps = service.channels()
        self.assertEqual(steps.open_channel(4, "ECHORAW"), 0)
        service.wait_line("OPENED")
        self.raw_echo(steps, 4, MIB)
        self.assertEqual(steps.open_channel(3, "ECHOVIDEO"), 0)
        # the answer can reach us before the agent's line does
        agent.proc.wait_stdout(lambda lines: "OPENED" in lines or None, what="the agent's OPENED line")
        agent.kill()
        self.assertEqual(self.wait_error(steps, SESSION_CHANGE[0]), SESSION_CHANGE)
        self.raw_echo(steps, 4, 100000)
        self.assertEqual(agent.proc.stdout.count("OPENED"), 1, "only the remote-control channel goes to the agent")


class EncryptionTest(Engine3Test):
    # (login method, the owner's key, command, type, answer); the viewer
    # encrypts under the owner's key when there is one, else under the key
    # of the second exchange (method 6; method 4 leaves none)
    ROWS = [
        (6, None, Command.START_ENCRYPTION, 1, 0),
        (6, None, Command.START_ENCRYPTION2, 1, 0),
        (4, None, Command.START_ENCRYPTION, 1, -1),
        (4, None, Command.START_ENCRYPTION2, 1, -1),
        (4, KEY, Command.START_ENCRYPTION, 1, 0),
        (6, KEY, Command.START_ENCRYPTION2, 1, 0),
        (4, KEY, Command.START_ENCRYPTION, 2, -1),
        (6, KEY, Command.START_ENCRYPTION2, 0, -1),
    ]

    def test_start_encryption_with_traffic_after_the_answer(self):
        for method, key, command, kind, answer in self.ROWS:
            with self.subTest(method=method, key=key is not None, command=command, type=kind):
                service = self.service(key=key)
                steps = service.session(method, key=key)
                self.assertEqual(steps.start_encryption(command, kind), answer)
                if answer == 0:
                    steps.ping()
                    steps.start_multichannel()
                    self.assertEqual(steps.open_channel(4, "ECHORAW"), 0)
                    self.raw_echo(steps, 4, 200000)
                else:
                    self.plain_round_trip(steps)

    def test_a_command_too_short_closes_the_server(self):
        rows = [(Command.START_ENCRYPTION, b""), (Command.START_ENCRYPTION2, b""),
                (Command.START_RELAY, r.StartRelay(0, 1, 22).encode()[:3])]
        service = self.service(key=KEY)
        for command, payload in rows:
            with self.subTest(command=command, payload=payload):
                mark = len(service.lines())
                steps = service.session()
                steps.send(command, payload)
                steps.viewer.wait_closed()
                self.assertEqual(service.wait_line(r"FINISHED -?\d+", mark), "FINISHED -6")

    def test_every_switch_in_turn_with_traffic_after_each(self):
        agent = self.agent()
        service = self.service(endpoint=agent.path)
        steps = service.session()
        self.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
        steps.ping()
        self.assertEqual(steps.start_dispatcher(), 0)
        steps.ping()
        self.assertEqual(steps.start_encryption(Command.START_ENCRYPTION), 0)
        steps.ping()
        steps.start_multichannel()
        self.assertEqual(steps.open_channel(4, "ECHORAW"), 0)
        self.raw_echo(steps, 4, MIB)
        self.assertEqual(steps.open_channel(5, "ECHOVIDEO"), 0)
        self.echo(steps, 5, echo_messages(4, 50000))
        steps.ping()


class DecisionTest(Engine3Test):
    def local_echo(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        return listener.getsockname()[1]

    def test_relays_the_owner_does_not_allow_start_nothing(self):
        port = self.local_echo()
        # (the owner's key, relay port listed, type, answer)
        rows = [(KEY, False, 0, -8), (KEY, False, 1, -8), (None, True, 1, -1), (None, False, 1, -8)]
        for key, listed, kind, answer in rows:
            with self.subTest(key=key is not None, listed=listed, type=kind):
                service = self.service(key=key, relay_ports=[port] if listed else [])
                steps = service.session(key=key)
                self.assertEqual(steps.start_relay(port, True, kind)[:2], (answer, 0))
                self.plain_round_trip(steps)
                self.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
                steps.ping()

    def test_opens_of_channel_zero_negative_or_taken_channels(self):
        agent = self.agent()
        service = self.service(endpoint=agent.path)
        steps = service.channels()
        self.assertEqual(steps.open_channel(4, "ECHORAW"), 0)
        self.assertEqual(steps.open_channel(5, "ECHOVIDEO"), 0)
        rows = [(0, "ECHORAW"), (0, "ECHOVIDEO"), (-1, "ECHORAW"), (-7, "ECHOVIDEO"),
                (4, "ECHORAW"), (4, "ECHOVIDEO"), (5, "ECHOVIDEO"), (5, "ECHORAW")]
        for number, parameters in rows:
            with self.subTest(channel=number, parameters=parameters):
                self.assertEqual(steps.open_channel(number, parameters), -1)
        # nothing started, nothing taken over: both channels still echo
        self.raw_echo(steps, 4, 100000)
        self.echo(steps, 5, echo_messages(3, 1000))
        steps.ping()
        service.wait_line("OPENED")
        agent.proc.wait_stdout(lambda lines: "OPENED" in lines or None, what="the agent's OPENED line")
        self.assertEqual(service.lines().count("OPENED"), 1)
        self.assertEqual(agent.proc.stdout.count("OPENED"), 1)

    def test_channels_the_parameters_or_the_intent_forbid(self):
        agent = self.agent()
        # (host options, intent, channel parameters, answer)
        rows = [(("--forbid-rc",), None, "ECHOVIDEO", -8), (("--forbid-rc",), None, "ECHOINPUT", -8),
                (("--forbid-rc",), None, "ECHOCLIPBOARD", -8), (("--forbid-rc",), None, "ECHORAW", 0),
                ((), r.INTENT_FILE_TRANSFER, "ECHOVIDEO", -8), ((), r.INTENT_FILE_TRANSFER, "ECHORAW", 0),
                (("--forbid-ft",), r.INTENT_REMOTE_CONTROL, "FILETRANSFER", -8),
                ((), r.INTENT_REMOTE_CONTROL, "ECHOVIDEO", 0)]
        for options, intent, parameters, answer in rows:
            with self.subTest(options=options, intent=intent, parameters=parameters):
                service = self.service(*options, endpoint=agent.path)
                steps = service.channels(intent=intent)
                self.assertEqual(steps.open_channel(3, parameters), answer)
                steps.ping()


class RelayTest(Engine3Test):
    """Relays of the service to local services: real ones through the
    viewer's relay and rfb commands, and the test's own echo service."""

    def viewer_command(self, service, command, port, *options, key=False):
        argv = [sys.executable, "-m", "viewer", command, "--connect", f"127.0.0.1:{service.port}", "--method", "6",
                "--user", USER, "--password-file", service.password_file, "--port", str(port), *options]
        if key:
            argv += ["--encrypt", "--key-file", service.key_file]
        return argv

    @unittest.skipUnless(shutil.which("ssh") and shutil.which("ssh-keygen") and os.path.exists("/usr/sbin/sshd"),
                         "openssh-client and openssh-server are not installed")
    def test_ssh_through_the_relay_command(self):
        port, identity = start_sshd(self)
        service = self.service(relay_ports=[port], key=KEY)
        for encrypted in (False, True):
            with self.subTest(encrypted=encrypted):
                proxy = " ".join(self.viewer_command(service, "relay", port, key=encrypted))
                done = ssh_echo(identity, proxy, "through the service")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "through the service\n")
                self.assertIn(f"RELAY 0 ENCRYPTED {int(encrypted)}", done.stderr)

    @unittest.skipUnless(shutil.which("Xvfb") and shutil.which("x11vnc"), "xvfb and x11vnc are not installed")
    def test_rfb_command_against_x11vnc(self):
        display = start_xvfb(self, "800x600")
        # -noshm: killed, x11vnc would leave its shared-memory segments behind for good
        vnc = PeerProcess("x11vnc", "-noshm", "-localhost", "-nopw", "-rfbport", str(free_port()), "-display", display,
                          "-forever", "-shared")
        # x11vnc goes before the display it serves (cleanups run last first)
        self.addCleanup(vnc.kill)
        port = int(vnc.ready_line(r"PORT=(\d+)").group(1))
        service = self.service(relay_ports=[port], key=KEY)
        for options, encrypted in (((), False), (("--not-in-place",), False), ((), True)):
            with self.subTest(options=options, encrypted=encrypted):
                done = subprocess.run(self.viewer_command(service, "rfb", port, *options, key=encrypted),
                                      cwd=VIEWER_ROOT, capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("SIZE 800x600", done.stdout.decode().splitlines())

    def test_relays_not_in_place_one_cut_the_other_going_on(self):
        listener = serve(echo_service)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        service = self.service(relay_ports=[port], key=KEY)
        for kind in (0, 1):
            with self.subTest(type=kind):
                steps = service.session(key=KEY)
                self.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
                self.assertEqual(steps.start_dispatcher(), 0)
                self.assertEqual(steps.start_relay(port, False, kind)[:2], (0, kind))
                first, second = steps.relay_connection(), steps.relay_connection()
                data = os.urandom(300000)
                for pipe in (first, second):
                    pipe.send(data)
                    self.assertEqual(pipe.read(len(BANNER) + len(data)), BANNER + data)
                first.connection.close()
                second.send(b"still here")
                self.assertEqual(second.read(10), b"still here")
                steps.ping()

    def test_an_in_place_relay_to_a_port_where_nothing_listens(self):
        port = free_port()
        service = self.service(relay_ports=[port])
        steps = service.session()
        self.assertEqual(steps.start_relay(port, True, 0)[0], 0)
        steps.viewer.wait_closed()
        self.assertEqual(service.wait_line(r"FINISHED -?\d+"), "FINISHED -1")


if __name__ == "__main__":
    unittest.main()
