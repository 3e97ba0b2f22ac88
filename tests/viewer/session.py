"""What a logged-in viewer does next: encryption, the virtual multiplexer,
multichannel mode, channels, sessions, network information and relays.

    viewer                                  server
    6 or 18  start encryption (type)  ->
                                      <-    7 or 19  answer (0: encrypted from
                                                     the next byte, both ways)
    8        start multiplexer        ->
                                      <-    9  answer; then virtual frames, channel
                                               zero in the connection to channel 0
    10       multichannel             ->       packets from the next byte; the server
                                               asks for acknowledgements (the reader
                                               sends them)
    50       open channel, params     ->
                                      <-    51  channel, result
    52       close channel            ->
    42       session list request     ->
                                      <-    43  property list {"sessions": [...]}
    44       select session           ->
                                      <-    45  result
                                      <-    60  network information, once a second
    2        relay (type, in place,   ->
             port)                    <-    3   result, encrypted; in place the
                                               connection carries the relay from the
                                               next byte, else each connection to
                                               channel 1 of the multiplexer does

The key of encryption and of encrypted relays is the stream key: the one
of the second Diffie-Hellman exchange unless the caller gives another.
"""

from . import records as r
from .errors import FAILED, CodecError
from .login import LoginFailure
from .records import Command, decode_command
from .relay import Pipe
from .virtual import CLOSED, CONNECTED, FAILED_STATE, RELAY_CHANNEL

ANSWER_OF_ENCRYPTION = {Command.START_ENCRYPTION: Command.ENCRYPTION_ANSWER,
                        Command.START_ENCRYPTION2: Command.ENCRYPTION_ANSWER2}
CHANNEL_TAGS = ("VIDEO", "INPUT", "CLIPBOARD", "SOUND")


class Session:
    """Steps on a logged-in `login.Viewer`. Commands are taken by number,
    in arrival order, so that network information (60) or errors between
    them do not get in the way; `errors` and `network_info` collect those."""

    def __init__(self, viewer, key=None):
        self.viewer = viewer
        self.conn = viewer.conn
        self.timeout = viewer.timeout
        self._key = key
        self._taken = set()
        self.relays = []

    @property
    def key(self):
        if self._key is not None:
            return self._key
        return self.viewer.stream_key

    # ------------------------------------------------------------ commands

    def _find(self, command, match):
        for index, (number, payload) in enumerate(self.conn.commands):
            if index in self._taken or number != command:
                continue
            record = decode_command(number, payload)
            if match is None or match(record):
                return index, record
        return None

    def take(self, command, match=None, what=None):
        """The first record of `command` not taken yet (and matching)."""
        found = []

        def arrived(_conn):
            got = self._find(command, match)
            if got is not None:
                found.append(got)
            return got is not None

        self.conn.wait_for(arrived, timeout=self.timeout, what=what or f"command {command}")
        index, record = found[0]
        self._taken.add(index)
        return record

    def received(self, command):
        """Every record of `command` so far, taken or not."""
        with self.conn._cond:
            commands = list(self.conn.commands)
        return [decode_command(number, payload) for number, payload in commands if number == command]

    @property
    def errors(self):
        return [(error.code, error.text) for error in self.received(Command.ERROR)]

    def send(self, command, payload=b""):
        self.conn.send_command(command, payload)

    def ping(self):
        self.send(Command.PING)
        self.take(Command.PONG, what="the pong")

    # ------------------------------------------------------------ stream changes

    def start_encryption(self, command=Command.START_ENCRYPTION2, encryption=1):
        """Command 6 or 18; the answer's result. On 0 both directions are
        record streams under the stream key from the next byte."""
        answer = ANSWER_OF_ENCRYPTION[command]
        key = self.key

        def switch(payload, rest):
            if decode_command(answer, payload).result != 0:
                return False
            if key is None:
                raise CodecError(FAILED, "the server encrypts, but this viewer has no stream key")
            return self.conn.add_encryption(key, rest)

        self.conn.on_command(answer, switch)
        self.send(command, r.StartEncryption(encryption))
        return self.take(answer, what="the encryption answer").result

    def start_dispatcher(self):
        """Command 8; channel zero goes on inside virtual channel 0."""
        self.conn.on_command(Command.DISPATCHER_ANSWER, lambda payload, rest: self.conn.add_dispatcher(rest))
        self.send(Command.START_DISPATCHER)
        answer = self.take(Command.DISPATCHER_ANSWER, what="the dispatcher answer")
        zero = self.conn.dispatcher.channel_zero
        self.conn.wait_for(lambda c: zero.state != "connecting", timeout=self.timeout,
                           what="the channel-zero connection")
        if zero.state != CONNECTED:
            raise LoginFailure(f"channel zero not accepted: {zero.state} {zero.code}")
        return answer.result

    def start_multichannel(self):
        """Command 10: packets from the next byte; the server's
        acknowledgement requests are answered by the reader."""
        self.conn.start_multichannel()

    # ------------------------------------------------------------ channels

    def open_channel(self, channel, parameters):
        """Command 50; the result of its 51."""
        if isinstance(parameters, str):
            parameters = parameters.encode("ascii")
        self.send(Command.OPEN_CHANNEL, r.OpenChannel(channel, parameters))
        return self.take(Command.OPEN_ANSWER, lambda answer: answer.channel == channel,
                         what=f"the open answer of channel {channel}").result

    def close_channel(self, channel):
        self.send(Command.CLOSE_CHANNEL, r.CloseChannel(channel))

    def send_channel(self, channel, data, packet_size=None):
        if packet_size is None:
            self.conn.send_data(channel, data)
        else:
            self.conn.send_data(channel, data, packet_size)

    def channel_bytes(self, channel, count, what=None):
        """Waits until `count` bytes of the channel have come; all of them."""
        self.conn.wait_for(lambda c: len(c.channel_data.get(channel, b"")) >= count, timeout=self.timeout,
                           what=what or f"{count} bytes on channel {channel}")
        with self.conn._cond:
            return bytes(self.conn.channel_data[channel])

    # ------------------------------------------------------------ sessions

    def session_list(self):
        """Command 42; the sessions of its 43 (None when it had no array)."""
        self.send(Command.SESSION_LIST_REQUEST)
        return self.take(Command.SESSION_LIST, what="the session list").sessions

    def select_session(self, session_id):
        self.send(Command.SELECT_SESSION, r.SelectSession(session_id))
        return self.take(Command.SELECT_ANSWER, what="the select answer").result

    def network_info(self, match=None):
        """The next command 60 (matching), as (available, round trip in µs)."""
        info = self.take(Command.NETWORK_INFO, match, what="network information")
        return info.available, info.rtt

    # ------------------------------------------------------------ relays

    def start_relay(self, port, in_place=True, encryption=0):
        """Command 2; (result, encrypted flag, pipe). In place the pipe is
        the connection itself from the answer on; otherwise pipes come from
        `relay_connection`, one per connection to channel 1."""
        if not in_place and self.conn.dispatcher is None:
            raise ValueError("a relay that is not in place needs the multiplexer")
        key = self.key
        pipes = []

        def take_over(payload, rest):
            answer = decode_command(Command.RELAY_ANSWER, payload)
            if answer.result != 0:
                return False
            pipe = self._pipe(self.conn.send_relay, lambda: self.conn.closed, answer.encrypted, key)
            pipes.append(pipe)
            return self.conn.start_relay(pipe, rest)

        if in_place:
            self.conn.on_command(Command.RELAY_ANSWER, take_over)
        self.send(Command.START_RELAY, r.StartRelay(encryption, 1 if in_place else 0, port))
        answer = self.take(Command.RELAY_ANSWER, what="the relay answer")
        self._relay_encrypted = answer.encrypted
        return answer.result, answer.encrypted, (pipes[0] if pipes else None)

    def _pipe(self, send, closed, encrypted, key):
        if encrypted and key is None:
            raise CodecError(FAILED, "the relay is encrypted, but this viewer has no stream key")
        pipe = Pipe(send, self.conn._cond, closed, key if encrypted else None)
        self.relays.append(pipe)
        return pipe

    def relay_connection(self, encrypted=None):
        """A connection to channel 1 of the multiplexer, as a pipe (fresh
        record streams when the relay answer said encrypted); raises when
        the server rejects it."""
        encrypted = getattr(self, "_relay_encrypted", 0) if encrypted is None else encrypted
        key = self.key
        connection = self.conn.dispatcher.connect(RELAY_CHANNEL)
        self.conn.wait_for(lambda c: connection.state != "connecting", timeout=self.timeout,
                           what="the relay connection's acceptance")
        if connection.state != CONNECTED:
            raise ConnectionError(f"relay connection {connection.state} ({connection.code})")
        pipe = self._pipe(connection.send, lambda: connection.state in (CLOSED, FAILED_STATE) or self.conn.closed,
                          encrypted, key)
        pipe.connection = connection
        connection.attach(pipe.feed)
        return pipe
