"""Integration test: the viewer against the protocol-server test host.

The host (path in VKP_SERVER_TEST_HOST) runs one protocol server per
accepted connection in the mode given on its command line, prints
"PORT <n>" or "PATH <path>" once listening, and one line per call of its
owner: "INTENT <i>", "CREDENTIALS method=<m> user=<u|-> password=<...>
token=<...>", "NEEDS_USER_AGENT", "FINISHED <code>".  Its owner accepts
the user and password of --user and --password-file (methods 4, 6), the
access code of --access-code-file (5), tokens it issued (9), method 0,
and confirms 2, 3 and 8 by --confirm; everything else gets -8.  Without
the variable the test is skipped, unless CI is set.
"""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from viewer import auth
from viewer import packets as p
from viewer import records as r
from viewer.framing import encode_fixed
from viewer.login import Credentials, Viewer, connect, login
from viewer.records import Command
from viewer.tests.peer_process import PeerProcess, program_from_environment
from viewer.varint import encode_varint

HOST = os.environ.get("VKP_SERVER_TEST_HOST")
VIEWER_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

USER = "alice"
PASSWORD = "p\u00e4ss word 7"
ACCESS_CODE = "481516"
P = auth.RFC2409_PRIME_1024

V12, V13, V14, V20 = (1, 2, 0), (1, 3, 0), (1, 4, 0), (2, 0, 0)
# a connection that speaks packets from its first byte sends no greeting: an older viewer
NO_GREETING = (0, 0, 0)
SERVER_COMMANDS = [50, 52, 42, 44, 53, 62]
ALREADY_FAILED = (-10102, "Authentication already failed")
AUTH_REQUIRED = (-10102, "Authentication required")
ENCRYPTION_REQUIRED = (-10102, "Encryption required")
WRONG_METHOD = (-10107, "Wrong auth method")


def credentials_line(method, user=None, password="absent", token="absent"):
    return f"CREDENTIALS method={method} user={user or '-'} password={password} token={token}"


class Host:
    """One test host, its secrets in files of a temporary directory."""

    def __init__(self, test, *args, unix=False):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="wt-23v-host-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        files = {}
        for name, secret in (("password", PASSWORD), ("access-code", ACCESS_CODE)):
            files[name] = os.path.join(self.dir, name)
            with open(files[name], "w", encoding="utf-8") as file:
                file.write(secret + "\n")
        command = [HOST, *args, "--user", USER, "--password-file", files["password"],
                   "--access-code-file", files["access-code"]]
        if unix:
            command += ["--unix", self.dir]
        self.proc = PeerProcess(*command)
        test.addCleanup(self.proc.kill)
        if unix:
            self.target = ("unix", self.proc.ready_line(r"PATH (.+)").group(1))
        else:
            self.target = ("tcp", "127.0.0.1", self.proc.port())
        self.mark = 0

    def output(self):
        return self.proc.wait_stdout(lambda lines: lines, what="output")

    def viewer(self, version=V14, framing="fixed"):
        """A new connection; the host's lines from now on are its own."""
        self.mark = len(self.output())
        viewer = Viewer(connect(self.target), version, framing, timeout=60.0)
        self.test.addCleanup(viewer.close)
        return viewer

    def lines(self):
        return self.output()[self.mark:]

    def wait_line(self, pattern):
        regex = re.compile(pattern)

        def find(lines):
            for line in lines[self.mark:]:
                if regex.fullmatch(line):
                    return line
            return None

        return self.proc.wait_stdout(find, what=f"a line like {pattern!r}")

    def finished(self, viewer=None):
        """Closes the viewer (when given) and waits for its server's
        FINISHED line; its code."""
        if viewer is not None:
            viewer.close()
        return int(self.wait_line(r"FINISHED (-?\d+)").split()[1])

    def credential_lines(self):
        """The owner's credential lines of the current connection; complete
        only once its FINISHED line is there (the owner prints on its own
        thread, so a result can reach the viewer before the line)."""
        return [line for line in self.lines() if line.startswith("CREDENTIALS ")]

    def end(self, viewer):
        """Closes the viewer, waits for its server's end; its credential lines."""
        self.finished(viewer)
        return self.credential_lines()


class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_SERVER_TEST_HOST", "VKPServerTestHost")

    def host(self, *args, **kwargs):
        return Host(self, *args, **kwargs)

    def offer(self, viewer, intent=r.INTENT_REMOTE_CONTROL):
        viewer.hello()
        offer = viewer.intent(intent)
        self.assertIsNotNone(offer, viewer.outcome.errors)
        return offer

    def assert_closed_with(self, host, viewer, code, sent=()):
        """The server closes; sent: the commands it sent first."""
        self.assertEqual(viewer.wait_closed(), list(sent))
        self.assertEqual(host.finished(), code)

    def assert_refused(self, viewer, commands, error):
        for command, payload in commands:
            with self.subTest(command=command):
                viewer.send(command, payload)
                _, record = viewer.expect(Command.ERROR)
                self.assertEqual((record.code, record.text), error)


AFTER_RESPONSE = [
    (Command.INTENT, r.Intent(bytes([101]))),
    (Command.AUTH_CHOICE, r.AuthChoice(5)),
    (Command.DH_RESPONSE, r.DHResponse()),
    (Command.DH_RESPONSE2, r.DHResponse2(bytes(128))),
]


class OfferTest(HostTest):
    # list -> (offer to viewers older than 1.3, offer to newer ones) per intent
    OFFERS = {
        "0,4,5,6,9": {101: ([0, 4, 5, 6], [0, 4, 5, 6, 9]), 102: ([0, 4, 5, 6], [0, 4, 5, 6, 9]),
                      None: ([0, 4, 5, 6], [0, 4, 5, 6, 9])},
        "6,5,2,3,9": {101: ([6, 5, 2, 3], [6, 5, 2, 3, 9]), 102: ([6, 5, 8], [6, 5, 9, 8]),
                      None: ([6, 5, 2, 3], [6, 5, 2, 3, 9])},
        "0,9": {101: ([0], [0, 9]), 102: ([0], [0, 9]), None: ([0], [0, 9])},
        "6,5,2,9": {101: ([6, 5, 2], [6, 5, 2, 9]), 102: ([6, 5, 2], [6, 5, 2, 9]),
                    None: ([6, 5, 2], [6, 5, 2, 9])},
    }

    def test_offers_by_version_intent_and_method_list(self):
        for methods, by_intent in self.OFFERS.items():
            host = self.host("--methods", methods)
            for version in (V12, V13, V14, V20):
                for intent, offers in by_intent.items():
                    with self.subTest(methods=methods, version=version, intent=intent):
                        viewer = host.viewer(version)
                        self.assertEqual(viewer.hello(), (1, 4, 0))
                        self.assertEqual(viewer.conn.command_framing, "varint" if version >= V13 else "fixed")
                        self.assertEqual(viewer.intent(intent), offers[version >= V13])
                        host.wait_line(f"INTENT {100 if intent is None else intent}")
                        host.finished(viewer)

    def test_forbidden_intents_send_an_error_and_leave_no_offer_to_choose_from(self):
        host = self.host("--forbid-rc", "--forbid-ft")
        viewer = host.viewer()
        viewer.hello()
        self.assertIsNone(viewer.intent(101))
        self.assertIsNone(viewer.intent(102))
        self.assertEqual(viewer.outcome.errors, [(-8, "RC intent is disabled"), (-8, "FT intent is disabled")])
        viewer.send(Command.AUTH_CHOICE, r.AuthChoice(0))
        _, error = viewer.expect(Command.ERROR)
        self.assertEqual((error.code, error.text), WRONG_METHOD)
        self.assertEqual(host.finished(), -1)
        self.assertFalse([line for line in host.lines() if line.startswith(("INTENT", "CREDENTIALS"))])

    def test_a_refused_intent_keeps_the_previous_one(self):
        host = self.host("--forbid-rc", "--methods", "6,5,2,3,9")
        viewer = host.viewer()
        viewer.hello()
        self.assertEqual(viewer.intent(102), [6, 5, 9, 8])
        self.assertIsNone(viewer.intent(101))
        self.assertEqual(viewer.outcome.errors, [(-8, "RC intent is disabled")])
        # an empty intent keeps the current one: still file transfer
        self.assertEqual(viewer.intent(None), [6, 5, 9, 8])
        challenge = viewer.choose(6)
        viewer.respond(6, challenge, Credentials(USER, PASSWORD))
        self.assertEqual(viewer.result().result, 0)
        host.finished(viewer)
        self.assertEqual([line for line in host.lines() if line.startswith("INTENT")], ["INTENT 102"] * 2)


class MethodTest(HostTest):
    LIST = "0,2,3,4,5,6,9"
    TOKEN = bytes(range(1, 65))

    CASES = [
        # name, version, intent, method, credentials, result, the owner's line
        ("no authentication", V14, 101, 0, Credentials(), 0, credentials_line(0)),
        ("user and password", V14, 101, 4, Credentials(USER, PASSWORD), 0,
         credentials_line(4, USER, "match")),
        ("wrong password", V14, 101, 4, Credentials(USER, "nope"), -8, credentials_line(4, USER, "mismatch")),
        ("wrong user", V14, 101, 4, Credentials("bob", PASSWORD), -8, credentials_line(4, "bob", "match")),
        ("access code", V14, 101, 5, Credentials(None, ACCESS_CODE), 0, credentials_line(5, None, "match")),
        ("wrong access code", V14, 102, 5, Credentials(None, "000000"), -8,
         credentials_line(5, None, "mismatch")),
        ("system login", V20, 101, 6, Credentials(USER, PASSWORD), 0, credentials_line(6, USER, "match")),
        ("system login, wrong password", V14, 101, 6, Credentials(USER, PASSWORD + "x"), -8,
         credentials_line(6, USER, "mismatch")),
        ("system login without a password", V14, 101, 6, Credentials(USER), -8, credentials_line(6, USER)),
        ("a token never issued", V14, 101, 9, Credentials(token=TOKEN), -8,
         credentials_line(9, token="mismatch")),
        ("token method without a token", V14, 101, 9, Credentials(), -8, credentials_line(9)),
        ("local user, first variant", V14, 101, 2, Credentials(), 0, credentials_line(2)),
        ("local user, second variant", V14, 101, 3, Credentials(), 0, credentials_line(3)),
        ("local user for file transfer", V14, 102, 8, Credentials(), 0, credentials_line(8)),
        ("older viewer: no authentication without exchange", V12, 101, 0, Credentials(), 0,
         credentials_line(0)),
        ("older viewer: local user without exchange", V12, 101, 2, Credentials(), 0, credentials_line(2)),
        ("older viewer: file transfer confirmation", V13, 102, 8, Credentials(), 0, credentials_line(8)),
        ("older viewer: access code through the second exchange", V12, 101, 5,
         Credentials(None, ACCESS_CODE), 0, credentials_line(5, None, "match")),
        ("older viewer: user and password through the first exchange", V13, 101, 4,
         Credentials(USER, PASSWORD), 0, credentials_line(4, USER, "match")),
        ("viewer 1.3: token through the second exchange", V13, 101, 9, Credentials(token=TOKEN), -8,
         credentials_line(9, token="mismatch")),
    ]

    def check_result(self, viewer, result):
        self.assertEqual(viewer.outcome.result, result)
        if result == 0:
            self.assertEqual(len(viewer.outcome.token), 64)
        else:
            self.assertIsNone(viewer.outcome.token)
            self.assertIsNone(viewer.outcome.text)

    def test_every_method_with_right_and_wrong_credentials(self):
        host = self.host("--methods", self.LIST)
        tokens = set()
        for name, version, intent, method, credentials, result, line in self.CASES:
            with self.subTest(name):
                viewer = host.viewer(version)
                login(viewer, intent, method, credentials)
                self.check_result(viewer, result)
                if viewer.outcome.token:
                    tokens.add(viewer.outcome.token)
                self.assertFalse(viewer.conn.closed)
                self.assertEqual(host.end(viewer), [line])
                asked = [line for line in host.lines() if line == "NEEDS_USER_AGENT"]
                self.assertEqual(len(asked), int(method in (2, 3, 8)))
        self.assertEqual(len(tokens), sum(1 for case in self.CASES if case[5] == 0), "tokens repeat")

    def test_local_user_refusing(self):
        host = self.host("--methods", "2,3", "--confirm", "deny")
        for version, method in ((V14, 2), (V14, 3), (V12, 3)):
            with self.subTest(version=version, method=method):
                viewer = host.viewer(version)
                login(viewer, 101, method)
                self.assertLess(viewer.outcome.result, 0)
                self.check_result(viewer, viewer.outcome.result)
                self.assertEqual(host.end(viewer), [credentials_line(method)])
                host.wait_line("NEEDS_USER_AGENT")

    def test_a_token_is_accepted_by_the_token_method_on_a_later_connection(self):
        host = self.host()
        first = host.viewer()
        login(first, 101, 5, Credentials(None, ACCESS_CODE))
        self.assertEqual(first.outcome.result, 0)
        token = first.outcome.token
        host.finished(first)

        cases = [
            ("the token of the first connection", token, 0, "match"),
            ("one bit changed", bytes([token[0] ^ 1]) + token[1:], -8, "mismatch"),
            ("the same token once more", token, 0, "match"),
        ]
        for name, sent, result, matched in cases:
            with self.subTest(name):
                viewer = host.viewer(V20)
                login(viewer, 101, 9, Credentials(token=sent))
                self.check_result(viewer, result)
                if result == 0:
                    self.assertNotEqual(viewer.outcome.token, token)
                self.assertEqual(host.end(viewer), [credentials_line(9, token=matched)])

    def test_an_older_viewer_may_choose_again_after_a_refusal(self):
        host = self.host("--methods", "2,3", "--confirm", "deny")
        viewer = host.viewer(V12)
        self.assertEqual(self.offer(viewer), [2, 3])
        for method in (2, 3, 2):
            self.assertIsNone(viewer.choose(method))
            self.assertEqual(viewer.result().result, -8)
        self.assertEqual(viewer.outcome.errors, [])
        self.assertEqual(host.end(viewer), [credentials_line(m) for m in (2, 3, 2)])

    def test_authentication_is_refused_once_answered_or_authenticated(self):
        host = self.host("--methods", "0,2,5")
        cases = [
            ("after a refused response", V14, 5, Credentials(None, "bad"), -8),
            ("after an accepted response", V14, 5, Credentials(None, ACCESS_CODE), 0),
            ("older viewer, authenticated without exchange", V12, 0, Credentials(), 0),
            ("older viewer, confirmed by the local user", V12, 2, Credentials(), 0),
        ]
        for name, version, method, credentials, result in cases:
            with self.subTest(name):
                viewer = host.viewer(version)
                login(viewer, 101, method, credentials)
                self.assertEqual(viewer.outcome.result, result)
                self.assert_refused(viewer, AFTER_RESPONSE, ALREADY_FAILED)
                self.assertFalse(viewer.conn.closed)
                self.assertEqual(len(host.end(viewer)), 1)


class LeadingZeroTest(HostTest):
    def test_a_secret_with_a_leading_zero_byte_gives_the_servers_key(self):
        host = self.host()
        for method, credentials in ((5, Credentials(None, ACCESS_CODE)), (4, Credentials(USER, PASSWORD))):
            with self.subTest(method=method):
                viewer = host.viewer()
                self.offer(viewer)
                challenge, exchange = viewer.choose_until_zero_secret(method)
                self.assertEqual(exchange.secret[0], 0)
                viewer.respond(method, challenge, credentials, exchange)
                self.assertEqual(viewer.result().result, 0)
                self.assertEqual(host.end(viewer), [credentials_line(method, credentials.user, "match")])


class ExchangeBoundsTest(HostTest):
    def public_values(self):
        return [("0", 0), ("1", 1), ("p - 1", P - 1), ("p", P)]

    def test_public_values_outside_2_to_p_minus_2_close_without_credentials(self):
        host = self.host("--methods", "0,4,5")
        for name, value in self.public_values():
            public = value.to_bytes(128, "big")
            for method, response in ((4, (Command.DH_RESPONSE, r.DHResponse(bytes(128), public))),
                                     (5, (Command.DH_RESPONSE2, r.DHResponse2(bytes(128) + public))),
                                     (5, (Command.DH_RESPONSE2, r.DHResponse2(public)))):
                with self.subTest(public=name, method=method, size=len(response[1].encode())):
                    viewer = host.viewer()
                    self.offer(viewer)
                    viewer.choose(method)
                    viewer.send(*response)
                    self.assert_closed_with(host, viewer, -1)
                    self.assertEqual(host.credential_lines(), [])

    def test_second_response_bodies_that_are_not_whole_128_byte_blocks_close(self):
        host = self.host("--methods", "0,5")
        for size in (0, 100, 129, 200):
            with self.subTest(size=size):
                viewer = host.viewer()
                self.offer(viewer)
                exchange = auth.Exchange(viewer.choose(5))
                # a valid public value at the end where there is room for one
                body = bytes(size - 128) + exchange.public if size > 128 else bytes(size)
                viewer.send(Command.DH_RESPONSE2, r.DHResponse2(body))
                self.assert_closed_with(host, viewer, -1)
                self.assertEqual(host.credential_lines(), [])

    def test_a_128_byte_body_carries_absent_fields(self):
        host = self.host("--methods", "0,5")
        for method, result in ((5, -8), (0, 0)):
            with self.subTest(method=method):
                viewer = host.viewer()
                self.offer(viewer)
                challenge = viewer.choose(method)
                exchange = auth.Exchange(challenge)
                viewer.send(Command.DH_RESPONSE2, r.DHResponse2(exchange.public))
                self.assertEqual(viewer.result().result, result)
                self.assertEqual(host.end(viewer), [credentials_line(method)])

    def test_responses_too_short_or_too_long_close(self):
        host = self.host("--methods", "0,4,5")
        cases = [
            ("first response of 255 bytes", 4, Command.DH_RESPONSE, bytes(255), -10),
            ("second response announcing 65,536 bytes", 5, Command.DH_RESPONSE2,
             encode_varint(65536) + bytes(256), -4),
            ("second response shorter than announced", 5, Command.DH_RESPONSE2,
             encode_varint(384) + bytes(256), -10),
        ]
        for name, method, command, payload, code in cases:
            with self.subTest(name):
                viewer = host.viewer()
                self.offer(viewer)
                viewer.choose(method)
                viewer.send(command, payload)
                self.assert_closed_with(host, viewer, code)
                self.assertEqual(host.credential_lines(), [])


class FailureTableTest(HostTest):
    def test_before_and_in_the_greeting(self):
        host = self.host()
        cases = [
            ("ping before the hello", encode_fixed(Command.PING), -1),
            ("hello of 14 bytes", encode_fixed(Command.HELLO, b"VKP001.004.000"), -10),
            ("hello of 16 bytes", encode_fixed(Command.HELLO, b"VKP001.004.000\0\0"), -1),
            ("hello without VKP", encode_fixed(Command.HELLO, b"VKQ001.004.000\0"), -1),
            ("hello whose version does not parse", encode_fixed(Command.HELLO, b"VKP001.0x4.000\0"), -1),
        ]
        for name, wire, code in cases:
            with self.subTest(name):
                viewer = host.viewer()
                viewer.conn.send_raw(wire)
                self.assert_closed_with(host, viewer, code)

    def test_guards_before_and_after_authentication(self):
        host = self.host("--methods", "0")
        viewer = host.viewer()
        viewer.hello()
        self.assert_refused(viewer, [
            (Command.SESSION_LIST_REQUEST, b""),
            (Command.CLIENT_INFO, r.ClientInfo("linux", "1.4.0")),
            (Command.OPEN_CHANNEL, r.OpenChannel(1, b"VIDEO")),
            (99, b""),
        ], AUTH_REQUIRED)
        login_after_hello(viewer, 0)
        self.assertEqual(viewer.outcome.result, 0)
        self.assert_refused(viewer, [
            (Command.SESSION_LIST_REQUEST, b""),
            (Command.START_MULTICHANNEL, b""),
            (Command.CLIENT_INFO, r.ClientInfo("linux", "1.4.0")),
            (Command.OPEN_CHANNEL, r.OpenChannel(1, b"VIDEO")),
            (Command.PING, b""),
            (Command.PONG, b""),
            (99, b""),
        ], ENCRYPTION_REQUIRED)
        viewer.send(Command.DISCONNECT, r.Disconnect(7))
        self.assert_closed_with(host, viewer, -10108)

    def test_relay_encryption_and_dispatcher_pass_the_encryption_guard(self):
        # the owner lists no relay port; method 0 of a 1.4 viewer went through the second
        # exchange, whose key encryption takes (the viewer leaves before it would switch)
        host = self.host("--methods", "0")
        commands = [(Command.START_RELAY, r.StartRelay(1, 0, 5900), Command.RELAY_ANSWER, r.RelayAnswer(-8, 0)),
                    (Command.START_ENCRYPTION, r.StartEncryption(1), Command.ENCRYPTION_ANSWER, 0),
                    (Command.START_DISPATCHER, b"", Command.DISPATCHER_ANSWER, 0),
                    (Command.START_ENCRYPTION2, r.StartEncryption(1), Command.ENCRYPTION_ANSWER2, 0)]
        for command, payload, answer, expected in commands:
            with self.subTest(command=command):
                viewer = host.viewer()
                viewer.hello()
                self.assert_refused(viewer, [(command, payload)], AUTH_REQUIRED)
                login_after_hello(viewer, 0)
                viewer.send(command, payload)
                _, record = viewer.expect(answer)
                self.assertEqual(record if isinstance(expected, r.RelayAnswer) else record.result, expected)
                host.finished(viewer)

    def test_a_viewer_closing_inside_a_record_ends_the_server_with_a_failure(self):
        host = self.host()
        viewer = host.viewer()
        viewer.hello()
        viewer.conn.send_raw(encode_varint(20) + encode_varint(Command.INTENT))
        self.assertLess(host.finished(viewer), 0)

    def test_disconnect_closes_with_viewer_disconnected_whatever_the_reason(self):
        host = self.host()
        for reason in (0, -10135, 12345):
            with self.subTest(reason=reason):
                viewer = host.viewer()
                viewer.hello()
                viewer.send(Command.DISCONNECT, r.Disconnect(reason))
                self.assert_closed_with(host, viewer, -10108)

    def test_choices_that_fail(self):
        cases = [
            # name, method list, version, send an intent first, choice payload, error sent, close code
            ("empty choice", "0,4,5", V14, True, b"", None, -10),
            ("method not offered", "0,4,5", V14, True, bytes([6]), WRONG_METHOD, -1),
            ("no offer made", "0,4,5", V14, False, bytes([0]), WRONG_METHOD, -1),
            ("new viewer, offered method outside the known ones", "0,4,7", V14, True, bytes([7]),
             WRONG_METHOD, -1),
            ("older viewer, 0 not offered, unknown method", "4,7", V12, True, bytes([7]), WRONG_METHOD, -1),
        ]
        for name, methods, version, intent, payload, error, code in cases:
            with self.subTest(name):
                host = self.host("--methods", methods)
                viewer = host.viewer(version)
                viewer.hello()
                if intent:
                    viewer.intent(101)
                viewer.send(Command.AUTH_CHOICE, payload)
                self.assert_closed_with(host, viewer, code, [Command.ERROR] if error else [])
                if error:
                    self.assertEqual(viewer.outcome.errors[-1], error)
                self.assertEqual(host.credential_lines(), [])

    def test_an_older_viewer_with_0_offered_hands_any_choice_to_the_owner(self):
        host = self.host("--methods", "0,7")
        viewer = host.viewer(V12)
        self.assertEqual(self.offer(viewer), [0, 7])
        self.assertIsNone(viewer.choose(7))
        self.assertEqual(viewer.result().result, -8)
        self.assertEqual(host.end(viewer), [credentials_line(7)])


def login_after_hello(viewer, method, credentials=Credentials()):
    viewer.intent(101)
    challenge = viewer.choose(method)
    if challenge is not None:
        viewer.respond(method, challenge, credentials)
    viewer.result()


class ServiceTest(HostTest):
    """The service's side toward a session agent's server (mode 0)."""

    def service(self, *args):
        host = self.host("--mode", "0", "--multichannel", *args, unix=True)
        return host, host.viewer(NO_GREETING, "multichannel")

    def server_info_until(self, viewer, options):
        """Peer information is taken on the server's own loop: ask until it shows."""
        for _ in range(200):
            info = viewer.client_info()
            if info.options == options:
                return info
        self.fail(f"server info options never became {options}: {info}")

    def test_client_info_is_answered_with_the_devices_values(self):
        for args, options in (((), []), (("--observe",), [0])):
            with self.subTest(args=args):
                host, viewer = self.service(*args)
                info = viewer.client_info()
                self.assertEqual(info, r.ServerInfo("linux", "0.0.0", options, SERVER_COMMANDS))
                viewer.ping()
                self.assertEqual(host.end(viewer), [])

    def test_peer_information_sets_and_clears_observe_mode(self):
        for args, observe, options in (((), True, [0]), (("--observe",), False, [])):
            with self.subTest(observe=observe):
                host, viewer = self.service(*args)
                viewer.peer_info("viewer-1", observe)
                self.server_info_until(viewer, options)

    def test_ask_auth_request_is_answered_by_a_control_packet(self):
        for confirm, result in (("accept", 0), ("deny", -8)):
            with self.subTest(confirm=confirm):
                host, viewer = self.service("--confirm", confirm)
                self.assertEqual(viewer.ask_auth(2, {"name": "Viewer One", "login": "v1"}), result)
                answers = [x.result for x in viewer.conn.controls if isinstance(x, p.AuthResultPacket)]
                self.assertEqual(answers, [result])
                viewer.ping()
                self.assertNotIn(Command.AUTH_RESULT, [c for c, _ in viewer.conn.commands])
                self.assertEqual(host.end(viewer), [credentials_line(2)])

    def test_no_guard_stands_before_the_commands_of_a_session_agents_server(self):
        host, viewer = self.service()
        # A tag no module takes: the open is answered, not refused by a guard.
        viewer.send(Command.OPEN_CHANNEL, r.OpenChannel(3, b"NOMODULE"))
        _, answer = viewer.expect(Command.OPEN_ANSWER)
        self.assertEqual(answer, r.OpenAnswer(3, -1))
        viewer.send(Command.SESSION_LIST_REQUEST)
        _, answer = viewer.expect(Command.SESSION_LIST)
        self.assertEqual(answer.sessions, [])

    def test_a_command_after_every_guard_closes(self):
        host, viewer = self.service()
        viewer.send(99, b"")
        self.assert_closed_with(host, viewer, -1)

    def test_multichannel_switch_after_the_greeting(self):
        host = self.host("--mode", "0")
        for version, framing in ((V14, "varint"), (V12, "fixed")):
            with self.subTest(version=version):
                viewer = host.viewer(version)
                viewer.hello()
                viewer.conn.start_multichannel()
                self.assertEqual(viewer.client_info(), r.ServerInfo("linux", "0.0.0", [], SERVER_COMMANDS))
                viewer.ping()
                self.assertEqual(viewer.conn.command_framing, framing)
                host.finished(viewer)

    def test_viewer_modes_drop_ask_auth_and_peer_information(self):
        for mode in ("1", "2"):
            with self.subTest(mode=mode):
                host = self.host("--mode", mode, "--multichannel")
                viewer = host.viewer(NO_GREETING, "multichannel")
                viewer.peer_info("spoofed", True)
                viewer.conn.send_control(p.AskAuthRequest(2, {"name": "spoofed"}))
                # a connection without greeting is served as an older viewer
                self.assertEqual(viewer.intent(101), [0, 4, 5, 6])
                challenge = viewer.choose(5)
                viewer.respond(5, challenge, Credentials(None, ACCESS_CODE))
                self.assertEqual(viewer.result().result, 0)
                self.assertFalse([x for x in viewer.conn.controls if isinstance(x, p.AuthResultPacket)])
                self.assertEqual(host.end(viewer), [credentials_line(5, None, "match")])


class LogTest(HostTest):
    def test_the_log_of_full_logins_holds_no_secret(self):
        host = self.host("--methods", "4,5,6,9")
        viewer = host.viewer()
        login(viewer, 101, 6, Credentials(USER, PASSWORD))
        token = viewer.outcome.token
        self.assertEqual(viewer.outcome.result, 0)
        host.finished(viewer)
        for method, credentials in ((9, Credentials(token=token)), (5, Credentials(None, ACCESS_CODE)),
                                    (4, Credentials(USER, PASSWORD)), (6, Credentials(USER, PASSWORD + "!"))):
            viewer = host.viewer()
            login(viewer, 101, method, credentials)
            host.finished(viewer)
        self.assertEqual(host.proc.terminate(), 0)
        _, out, err = host.proc.finish()
        log = "\n".join(out + err)
        self.assertIn("method=6", log)
        secrets = [PASSWORD, ACCESS_CODE, token.hex(), token.hex().upper(), base64.b64encode(token).decode(),
                   PASSWORD.encode("utf-8").hex()]
        for secret in secrets:
            self.assertNotIn(secret, log)


class CommandLineTest(HostTest):
    def run_viewer(self, *args, env=None):
        run = subprocess.run([sys.executable, "-m", "viewer", "login", *args], cwd=VIEWER_ROOT,
                             env=dict(os.environ, **(env or {})), capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout.splitlines(), run.stderr

    def test_login_token_and_token_login(self):
        host = self.host()
        where = ["--connect", f"127.0.0.1:{host.target[2]}"]
        password_file = os.path.join(host.dir, "password")
        code, out, err = self.run_viewer(*where, "--method", "6", "--user", USER, "--password-file", password_file)
        self.assertEqual(code, 0, err)
        self.assertIn("OFFER 0,4,5,6,9", out)
        self.assertIn("RESULT 0", out)
        token = [line.split()[1] for line in out if line.startswith("TOKEN ")]
        self.assertEqual([len(value) for value in token], [128])

        code, out, err = self.run_viewer(*where, "--version", "2.0", "--method", "9", "--token-env", "WT23V_TOKEN",
                                         env={"WT23V_TOKEN": token[0]})
        self.assertEqual(code, 0, err)
        self.assertIn("RESULT 0", out)

        code, out, err = self.run_viewer(*where, "--method", "5", "--password-env", "WT23V_CODE",
                                         env={"WT23V_CODE": "wrong"})
        self.assertEqual(code, 1)
        self.assertEqual(out[-2:], ["RESULT -8", "TOKEN -"])

        code, out, err = self.run_viewer(*where, "--intent", "102", "--version", "1.2", "--method", "0")
        self.assertEqual(code, 0, err)
        self.assertIn("OFFER 0,4,5,6", out)

    def test_login_over_a_unix_socket(self):
        host = self.host("--forbid-rc", unix=True)
        code, out, err = self.run_viewer("--unix", host.target[1], "--method", "5", "--password-env", "WT23V_CODE",
                                         env={"WT23V_CODE": ACCESS_CODE})
        self.assertEqual(code, 1)
        self.assertIn("ERROR -8 RC intent is disabled", out)
        code, out, err = self.run_viewer("--unix", host.target[1], "--intent", "102", "--method", "5",
                                         "--password-env", "WT23V_CODE", env={"WT23V_CODE": ACCESS_CODE})
        self.assertEqual(code, 0, err)
        self.assertIn("RESULT 0", out)


if __name__ == "__main__":
    unittest.main()
