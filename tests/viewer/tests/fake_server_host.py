#!/usr/bin/python3
"""Stand-in for the agent's protocol-server test host, on its command line:

    fake_server_host.py [--mode 0|1|2] [--multichannel] [--unix DIR] [--methods LIST]
                        [--forbid-rc] [--forbid-ft] [--observe] [--user NAME]
                        [--password-file FILE] [--access-code-file FILE] [--confirm accept|deny]
                        [--relay-port PORT]

It serves the login half of the protocol the way the viewer reads it and
prints the host's lines (PORT or PATH, INTENT, CREDENTIALS,
NEEDS_USER_AGENT, FINISHED), so that the integration test can be tried
without the C++ program.  It answers encryption, the dispatcher and the
session list like the host, but serves neither an encrypted stream nor
the multiplexer (a success closes with -7) nor sessions or channels (a
session choice closes with -7, a channel open is refused with -1).  It relays in place
to --relay-port on 127.0.0.1 (plain, or type 1 under the key of the
second exchange) and answers a relay to any other port with -8.
"""

import argparse
import os
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from viewer import auth  # noqa: E402
from viewer import packets as p  # noqa: E402
from viewer import records as r  # noqa: E402
from viewer.errors import CodecError  # noqa: E402
from viewer.framing import FixedDecoder, VarintDecoder, encode_fixed, encode_varint_record  # noqa: E402
from viewer.packets import PacketDecoder, encode_packet  # noqa: E402
from viewer.records import Command  # noqa: E402
from viewer.tests.fake_engine import CryptSink, ZERO_IV  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

KNOWN_TO_NEW_VIEWERS = {0, 2, 3, 5, 6, 8, 9}
NOT_SERVED = -7          # relays, encryption, the dispatcher and sessions are not served here
OUTPUT = threading.Lock()


def say(line):
    with OUTPUT:
        print(line, flush=True)


class Owner:
    """The verdict table and the tokens of authenticated connections."""

    def __init__(self, args):
        self.args = args
        self.user = args.user
        self.password = self._first_line(args.password_file)
        self.access_code = self._first_line(args.access_code_file)
        self.tokens = set()
        self.lock = threading.Lock()

    @staticmethod
    def _first_line(path):
        if not path:
            return None
        with open(path, encoding="utf-8") as file:
            return file.readline().rstrip("\r\n")

    def verdict(self, method, user, password, token):
        expected = {4: self.password, 6: self.password, 5: self.access_code}.get(method)
        with self.lock:
            token_known = token in self.tokens
        if method in (4, 5, 6):
            password_state = "absent" if password is None else (
                "match" if expected is not None and password == expected else "mismatch")
        else:
            password_state = "absent" if password is None else "mismatch"
        token_state = "absent" if token is None else ("match" if method == 9 and token_known else "mismatch")
        say(f"CREDENTIALS method={method} user={user or '-'} password={password_state} token={token_state}")
        if method == 0:
            return 0
        if method in (4, 6):
            return 0 if user == self.user and password_state == "match" else -8
        if method == 5:
            return 0 if password_state == "match" else -8
        if method == 9:
            return 0 if token_state == "match" else -8
        if method in (2, 3, 8):
            return 0 if self.args.confirm == "accept" else -8
        return -8


class Server:
    def __init__(self, sock, owner):
        args = owner.args
        self.sock, self.owner, self.mode = sock, owner, args.mode
        self.auth_required = self.mode in (1, 2)
        self.observe = args.observe
        self.multichannel = args.multichannel
        self.hello = args.multichannel
        self.switched = self.new = False
        self.framing = "fixed"
        self.commands = FixedDecoder()
        self.packets = PacketDecoder()
        self.intent = 100
        self.offer = None
        self.method = None
        self.exponent = None
        self.responded = self.authenticated = False
        self.token = os.urandom(64)
        self.finished = False
        self.stream_key = None
        self.relay = None             # the local socket once the connection is relayed
        self.relay_in = None          # decryptor of a type 1 relay, and its undecrypted bytes

    # ------------------------------------------------------------ wire

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, command, record=None):
        payload = b"" if record is None else record.encode()
        framed = (encode_varint_record if self.framing == "varint" else encode_fixed)(command, payload)
        self.send_raw(encode_packet(0, 0, framed) if self.multichannel else framed)

    def error(self, code, text):
        self.send(Command.ERROR, r.Error(code, text))
        return 0

    def run(self):
        code = -6
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                result = self.take(data)
                if result < 0:
                    code = result
                    break
        except (OSError, CodecError) as error:
            code = getattr(error, "code", -1)
        if self.relay is not None:
            # the viewer's end of input reaches the local service; its answer still goes back
            try:
                self.relay.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            self.relay_thread.join()
        self.sock.close()
        say(f"FINISHED {code}")

    def take(self, data):
        if self.relay is not None:
            return self.relay_to_local(data)
        if not self.multichannel:
            return self.records(data)
        for packet in self.packets.feed(data):
            if packet.type == 0 and packet.channel == 0:
                result = self.records(packet.payload)
            elif packet.type == 0:
                result = 0
            else:
                result = self.control(packet)
            if result < 0:
                return result
        return 0

    def records(self, data):
        while True:
            if self.framing == "fixed" and not self.hello:
                records = self.commands.feed(data, stop_after={Command.HELLO})
            else:
                records = self.commands.feed(data, stop_after={Command.START_RELAY})
            data = b""
            for command, payload in records:
                result = self.command(command, payload)
                if result < 0:
                    return result
            if self.relay is not None:
                return self.relay_to_local(self.commands.take_pending())
            if self.switched and isinstance(self.commands, FixedDecoder) and records \
                    and records[-1][0] == Command.HELLO:
                data = self.commands.take_pending()
                self.commands = VarintDecoder()
                continue
            return 0

    def control(self, packet):
        try:
            control = p.decode_control(packet)
        except CodecError:
            return 0
        if self.mode != 0:
            return 0          # only the service may ask the local user or describe the viewer
        if isinstance(control, p.AskAuthRequest):
            result = self.owner.verdict(control.method, None, None, None)
            self.send_raw(p.AuthResultPacket(result).packet())
        elif isinstance(control, p.PeerInfo) and "observeMode" in control.dictionary:
            self.observe = bool(control.dictionary["observeMode"])
        return 0

    # ------------------------------------------------------------ commands

    def command(self, command, payload):
        if not self.hello and command != Command.HELLO:
            return -1
        try:
            if command == Command.HELLO:
                return self.greeting(payload)
            if command in (Command.INTENT, Command.AUTH_CHOICE, Command.DH_RESPONSE, Command.DH_RESPONSE2):
                if self.responded or self.authenticated:
                    return self.error(-10102, "Authentication already failed")
                return {Command.INTENT: self.on_intent, Command.AUTH_CHOICE: self.on_choice,
                        Command.DH_RESPONSE: self.on_response, Command.DH_RESPONSE2: self.on_response2}[
                    command](payload)
            if command == Command.DISCONNECT:
                r.Disconnect.decode(payload)
                return -10108
            if self.auth_required and not self.authenticated:
                return self.error(-10102, "Authentication required")
            if command == Command.START_RELAY and not self.multichannel:
                return self.start_relay(r.StartRelay.decode(payload))
            if command in (Command.START_ENCRYPTION, Command.START_ENCRYPTION2):
                # answered like the agent (the key of the second exchange), but an
                # encrypted stream is not served here: a success closes
                kind = r.StartEncryption.decode(payload).encryption
                result = 0 if kind == 1 and self.stream_key is not None else -1
                answer = Command.ENCRYPTION_ANSWER if command == Command.START_ENCRYPTION else Command.ENCRYPTION_ANSWER2
                self.send(answer, r.EncryptionAnswer(result))
                return NOT_SERVED if result == 0 else 0
            if command == Command.START_DISPATCHER:
                self.send(Command.DISPATCHER_ANSWER, r.DispatcherAnswer(0))
                return NOT_SERVED
            if command == Command.START_RELAY:
                return self.start_relay(r.StartRelay.decode(payload))
            if self.mode != 0:
                return self.error(-10102, "Encryption required")
            if command == Command.START_MULTICHANNEL:
                self.multichannel = True
                return 0
            if command == Command.CLIENT_INFO:
                r.ClientInfo.decode(payload)
                self.send(Command.SERVER_INFO, r.ServerInfo("linux", "0.0.0", [0] if self.observe else []))
                return 0
            if command == Command.PING:
                self.send(Command.PONG)
                return 0
            if command == Command.SESSION_LIST_REQUEST:
                self.send(Command.SESSION_LIST, r.SessionList([]))
                return 0
            if command == Command.SELECT_SESSION:
                return NOT_SERVED
            if command == Command.OPEN_CHANNEL:
                self.send(Command.OPEN_ANSWER, r.OpenAnswer(r.OpenChannel.decode(payload).channel, -1))
                return 0
            if command in (Command.PONG, Command.CLOSE_CHANNEL):
                return 0
            return -1
        except CodecError as error:
            return error.code

    def greeting(self, payload):
        if len(payload) < r.HELLO_SIZE:
            return -10
        hello = r.Hello.decode(payload)
        self.hello = True
        self.send(Command.HELLO_ANSWER, r.Hello(1, 4, 0))
        version = (hello.major, hello.minor)
        if version >= (1, 3):
            self.switched = True
            self.framing = "varint"
        self.new = version > (1, 3)
        return 0

    def on_intent(self, payload):
        intent = r.Intent.decode(payload).intent
        if intent is None:
            intent = self.intent
        if intent == 101 and self.owner.args.forbid_rc:
            return self.error(-8, "RC intent is disabled")
        if intent == 102 and self.owner.args.forbid_ft:
            return self.error(-8, "FT intent is disabled")
        self.intent = intent
        say(f"INTENT {intent}")
        offer = list(self.owner.args.methods)
        if not self.switched and 9 in offer:
            offer.remove(9)
        if self.intent == 102 and 3 in offer:
            offer.remove(3)
            if 2 in offer:
                offer.remove(2)
            offer.append(8)
        self.offer = offer
        self.send(Command.AUTH_METHODS, r.AuthMethods(bytes(offer)))
        return 0

    def on_choice(self, payload):
        if not payload:
            return -10
        method = payload[0]
        if self.offer is None or method not in self.offer:
            self.error(-10107, "Wrong auth method")
            return -1
        self.method = method
        if method == 4 or self.new or method in (5, 6, 9):
            if method != 4 and self.new and method not in KNOWN_TO_NEW_VIEWERS:
                self.error(-10107, "Wrong auth method")
                return -1
            challenge, self.exponent = auth.server_challenge()
            self.send(Command.DH_CHALLENGE, challenge)
            return 0
        if 0 not in self.offer and method != 0 and method not in (2, 3, 8):
            self.error(-10107, "Wrong auth method")
            return -1
        return self.credentials(None, None)

    def key(self, public):
        return None if self.exponent is None else auth.server_key(self.exponent, public)

    def on_response(self, payload):
        self.responded = True
        if len(payload) < 256 or self.method != 4:
            return -10 if len(payload) < 256 else -1
        key = self.key(payload[128:256])
        if key is None:
            return -1
        plain = auth.ecb_decrypt(key, payload[:128])
        return self.credentials(plain[:64], plain[64:128])

    def on_response2(self, payload):
        self.responded = True
        body = r.DHResponse2.decode(payload).body
        split = auth.split_dh2_body(body)
        if split is None:
            return -1
        ciphertext, public = split
        key = self.key(public)
        if key is None:
            return -1
        (first, second), _ = auth.parse_dh2_plaintext(auth.ecb_decrypt(key, ciphertext))
        self.stream_key = key
        return self.credentials(first, second)

    def credentials(self, first, second):
        def text(field):
            if field is None:
                return None
            data = field.split(b"\0", 1)[0]
            return data.decode("utf-8", "replace") if data else None

        method = self.method
        user = text(first) if method in (4, 5, 6) else None
        password = text(second) if method in (4, 5, 6) else None
        token = second if method == 9 else None
        result = self.owner.verdict(method, user, password, token)
        if method in (2, 3, 8):
            say("NEEDS_USER_AGENT")
        self.send_result(result)
        return 0

    def send_result(self, result):
        if result == 0:
            self.authenticated = True
            with self.owner.lock:
                self.owner.tokens.add(self.token)
        self.send(Command.AUTH_RESULT, r.AuthResult(result, self.token if result == 0 else None))


    # ------------------------------------------------------------ relay in place

    def start_relay(self, request):
        if request.port != self.owner.args.relay_port:
            self.send(Command.RELAY_ANSWER, r.RelayAnswer(-8, 0))
            return 0
        if not request.in_place or self.multichannel:
            return NOT_SERVED
        encrypted = request.encryption == 1
        if encrypted and self.stream_key is None:
            self.send(Command.RELAY_ANSWER, r.RelayAnswer(-1, 0))
            return 0
        local = socket.create_connection(("127.0.0.1", request.port))
        self.send(Command.RELAY_ANSWER, r.RelayAnswer(0, 1 if encrypted else 0))
        if encrypted:
            self.relay_in = [Cipher(algorithms.AES(self.stream_key), modes.CBC(ZERO_IV)).decryptor(),
                             bytearray(), bytearray(), True]
        sink = CryptSink(None, self.stream_key) if encrypted else None
        self.relay = local
        self.relay_thread = threading.Thread(target=self.relay_to_viewer, args=(local, sink), daemon=True)
        self.relay_thread.start()
        return 0

    def relay_to_local(self, data):
        if self.relay_in is not None:
            # one CBC chain: whole blocks are decrypted as they come, records cut from the plaintext
            decryptor, cipher, plain, _ = self.relay_in
            cipher += data
            whole = len(cipher) // 16 * 16
            plain += decryptor.update(bytes(cipher[:whole]))
            del cipher[:whole]
            if self.relay_in[3]:
                if len(plain) < 16:
                    return 0
                del plain[:16]
                self.relay_in[3] = False
            out = bytearray()
            while len(plain) >= 2:
                n = int.from_bytes(plain[:2], "big")
                size = (n + 2 + 15) // 16 * 16
                if len(plain) < size:
                    break
                out += plain[2:2 + n]
                del plain[:size]
            data = bytes(out)
        if data:
            self.relay.sendall(data)
        return 0

    def relay_to_viewer(self, local, sink):
        try:
            while data := local.recv(65536):
                self.send_raw(sink.encode(data) if sink is not None else data)
        except OSError:
            pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", type=int, choices=(0, 1, 2), default=1)
    parser.add_argument("--multichannel", action="store_true")
    parser.add_argument("--unix")
    parser.add_argument("--methods", type=lambda text: [int(item) for item in text.split(",") if item],
                        default=[0, 4, 5, 6, 9])
    parser.add_argument("--forbid-rc", action="store_true")
    parser.add_argument("--forbid-ft", action="store_true")
    parser.add_argument("--observe", action="store_true")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password-file")
    parser.add_argument("--access-code-file")
    parser.add_argument("--confirm", choices=("accept", "deny"), default="accept")
    parser.add_argument("--relay-port", type=int, default=None)
    owner = Owner(parser.parse_args())
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if owner.args.unix:
        path = os.path.join(owner.args.unix, "vkp.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen()
        say(f"PATH {path}")
    else:
        listener = socket.create_server(("127.0.0.1", 0))
        say(f"PORT {listener.getsockname()[1]}")
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=Server(sock, owner).run, daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
