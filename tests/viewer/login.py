"""A viewer's login: greeting, intent and offer, choice of a method, the
Diffie-Hellman response that carries its credentials, and the result.

    viewer                                  server
    0  hello (fixed framing)          ->
                                      <-    1  hello answer (fixed framing)
       viewers 1.3 and newer speak varint records from here on, both ways
    11 intent                         ->
                                      <-    12 offer (or 101 error: intent refused)
    13 choice                         ->
                                      <-    14 challenge (exchange methods)
    15 or 17 response                 ->
                                      <-    16 result, with the session token on success

Method 4 always goes through the first exchange.  A viewer newer than 1.3
answers every other method through the second exchange; an older one only
5, 6 and 9, and chooses 0, 2, 3 and 8 without any exchange.

The connection's reader answers the server's pings throughout.

Toward a session agent's server the service speaks multichannel packets
from the first byte, without greeting, fixed-framed records in channel 0;
it may describe the viewer (peer information: "targetMachineID",
"observeMode") and ask the local user (ask-auth request, answered by an
authentication-result control packet).
"""

import dataclasses
import socket
from typing import List, Optional, Tuple

from . import auth
from . import packets as p
from . import records as r
from .connection import Connection
from .records import Command, decode_command

EXCHANGE_METHODS_OF_OLDER_VIEWERS = frozenset({5, 6, 9})
# the commands a viewer lists in its client info: the keep-alive needs 62
CLIENT_COMMANDS = [40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 60, 61, 62]


class LoginFailure(AssertionError):
    pass


def is_switching(version):
    major, minor = version[0], version[1]
    return major > 1 or (major == 1 and minor >= 3)


def is_new(version):
    major, minor = version[0], version[1]
    return major > 1 or (major == 1 and minor > 3)


def uses_exchange(method, version):
    """0 none, 1 the first exchange, 2 the second."""
    if method == 4:
        return 1
    if is_new(version) or method in EXCHANGE_METHODS_OF_OLDER_VIEWERS:
        return 2
    return 0


def connect(target, timeout=60.0):
    """target: ("tcp", host, port) or ("unix", path); a connected socket."""
    if target[0] == "unix":
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        address = target[1]
    else:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        address = (target[1], target[2])
    sock.settimeout(timeout)
    try:
        sock.connect(address)
    except BaseException:
        sock.close()
        raise
    sock.settimeout(None)
    return sock


@dataclasses.dataclass
class Credentials:
    """What the viewer may send; secrets never come from a command line."""

    user: Optional[str] = None
    password: Optional[str] = None
    token: Optional[bytes] = None

    def __repr__(self):
        # never shows a secret
        return (f"Credentials(user={self.user!r}, password={'set' if self.password else None}, "
                f"token={'set' if self.token else None})")


@dataclasses.dataclass
class Outcome:
    server_version: Optional[Tuple[int, int, int]] = None
    offer: Optional[List[int]] = None
    errors: List[Tuple[int, Optional[str]]] = dataclasses.field(default_factory=list)
    result: Optional[int] = None
    token: Optional[bytes] = None
    text: Optional[str] = None
    zero_secret_tries: int = 0


class Viewer:
    """One viewer connection, stepped by the caller or run whole by `login`."""

    def __init__(self, sock, version=(1, 4, 0), framing="fixed", timeout=60.0):
        self.version = tuple(version)
        self.timeout = timeout
        self.conn = Connection(sock, framing, answer_pings=True).start()
        self.cursor = 0
        self.outcome = Outcome()
        self.exchange = None
        self.stream_key = None

    # ------------------------------------------------------------ plumbing

    def close(self):
        self.conn.abort()

    def next_command(self, what="a command"):
        """(command, decoded record) of the next command from the server;
        pings are answered by the reader and skipped here."""
        while True:
            self.conn.wait_for(lambda c: len(c.commands) > self.cursor, timeout=self.timeout, what=what)
            command, payload = self.conn.commands[self.cursor]
            self.cursor += 1
            if command == Command.PING:
                continue
            record = decode_command(command, payload)
            if command == Command.ERROR:
                self.outcome.errors.append((record.code, record.text))
            return command, record

    def expect(self, *commands, what=None):
        command, record = self.next_command(what or f"command {commands}")
        if command not in commands:
            raise LoginFailure(f"expected command {commands}, got {command} {record}")
        return command, record

    def wait_closed(self):
        """Waits until the server closes; answers the commands it sent first."""
        self.conn.wait_for(lambda c: c.closed, timeout=self.timeout, what="the server's close")
        rest = []
        while self.cursor < len(self.conn.commands):
            command, payload = self.conn.commands[self.cursor]
            self.cursor += 1
            rest.append(command)
            if command == Command.ERROR:
                record = decode_command(command, payload)
                self.outcome.errors.append((record.code, record.text))
        return rest

    def send(self, command, payload=b""):
        self.conn.send_command(command, payload)

    # ------------------------------------------------------------ steps

    def hello(self):
        switching = is_switching(self.version)
        if switching:
            self.conn.expect_varint_after(Command.HELLO_ANSWER)
        self.send(Command.HELLO, r.Hello(*self.version))
        if switching:
            self.conn.switch_send_framing("varint")
        _, answer = self.expect(Command.HELLO_ANSWER, what="the hello answer")
        self.outcome.server_version = (answer.major, answer.minor, answer.patch)
        return self.outcome.server_version

    def intent(self, intent):
        """intent None: an empty intent body.  The offer, or None when the
        server answered with an error."""
        body = b"" if intent is None else bytes([intent])
        self.send(Command.INTENT, r.Intent(body))
        command, record = self.expect(Command.AUTH_METHODS, Command.ERROR, what="the offer")
        if command == Command.ERROR:
            return None
        self.outcome.offer = list(record.methods)
        return self.outcome.offer

    def choose(self, method):
        """Sends the choice; answers the challenge for exchange methods, None
        for the others (the result comes next)."""
        self.send(Command.AUTH_CHOICE, r.AuthChoice(method))
        if not uses_exchange(method, self.version):
            return None
        _, challenge = self.expect(Command.DH_CHALLENGE, what="the challenge")
        return challenge

    def respond(self, method, challenge, credentials, exchange=None):
        """Answers the challenge (or an exchange already made from it)."""
        self.exchange = exchange or auth.Exchange(challenge)
        # only the second exchange's key goes on to encrypt the stream
        self.stream_key = self.exchange.key if uses_exchange(method, self.version) == 2 else None
        if uses_exchange(method, self.version) == 1:
            self.send(Command.DH_RESPONSE,
                      auth.dh1_response(self.exchange, credentials.user, credentials.password))
        else:
            fields = auth.dh2_fields(method, credentials.user, credentials.password, credentials.token)
            self.send(Command.DH_RESPONSE2, auth.dh2_response(self.exchange, *fields))

    def choose_until_zero_secret(self, method, limit=8192):
        """Repeats the choice until the secret of the exchange starts with a
        zero byte; answers that challenge and the exchange."""
        for tries in range(1, limit + 1):
            challenge = self.choose(method)
            exchange = auth.Exchange(challenge)
            if exchange.secret_has_leading_zero:
                self.outcome.zero_secret_tries = tries
                return challenge, exchange
        raise LoginFailure(f"no secret with a leading zero byte in {limit} challenges")

    def result(self):
        _, record = self.expect(Command.AUTH_RESULT, what="the authentication result")
        self.outcome.result = record.result
        self.outcome.token = record.token
        self.outcome.text = record.text
        return record

    def client_info(self, platform="linux", version="1.4.0", commands=None):
        """Sends 40 with 62 among its commands; the server info answered."""
        self.send(Command.CLIENT_INFO, r.ClientInfo(
            platform, version, [], None, list(CLIENT_COMMANDS if commands is None else commands)))
        _, info = self.expect(Command.SERVER_INFO, what="the server info")
        return info

    # ------------------------------------------------------------ the service's side

    def peer_info(self, target_machine=None, observe=None):
        """Control packet 12, as the service sends it to a session agent's server."""
        dictionary = {}
        if target_machine is not None:
            dictionary["targetMachineID"] = target_machine
        if observe is not None:
            dictionary["observeMode"] = observe
        self.conn.send_control(p.PeerInfo(dictionary))

    def ask_auth(self, method, request):
        """Control packet 5; the result of the control packet 6 answering it."""
        self.conn.send_control(p.AskAuthRequest(method, request))

        def answered(conn):
            return any(isinstance(control, p.AuthResultPacket) for control in conn.controls)

        self.conn.wait_for(answered, timeout=self.timeout, what="the ask-auth result")
        return next(control.result for control in self.conn.controls if isinstance(control, p.AuthResultPacket))

    def ping(self):
        """Sends 62 and waits for the pong."""
        self.send(Command.PING)
        self.expect(Command.PONG, what="the pong")


def login(viewer, intent=r.INTENT_REMOTE_CONTROL, method=None, credentials=Credentials()):
    """A whole login; method None takes the first one offered.  The outcome,
    also when the server refused the intent or the credentials."""
    outcome = viewer.outcome
    viewer.hello()
    offer = viewer.intent(intent)
    if offer is None:
        return outcome
    if method is None:
        if not offer:
            raise LoginFailure("empty offer")
        method = offer[0]
    challenge = viewer.choose(method)
    if challenge is not None:
        viewer.respond(method, challenge, credentials)
    viewer.result()
    return outcome
