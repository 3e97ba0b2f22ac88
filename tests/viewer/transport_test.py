"""Exercise of a transport echo peer: every record, then channel bytes.

The peer echoes every channel-zero command (same number, same payload)
and, in multichannel mode, every channel byte on its channel.  This
module drives one such session from the viewer's side and checks what
comes back; the command line's `transport-test` and the integration test
share it.
"""

import dataclasses
import random
import socket
import threading
import time

from . import records as r
from .connection import Connection
from .packets import encode_packet
from .records import Command, decode_command

MIB = 1 << 20


class TransportTestFailure(AssertionError):
    pass


def _check(condition, text):
    if not condition:
        raise TransportTestFailure(text)


def sample_commands(framing):
    """(command, record or None) for every command number of channel zero."""
    # the largest bodies each framing carries: a fixed-framing payload of
    # 65,535 bytes (3 count bytes and the body), a varint-framed 65,535-byte body
    dh_body = 0xFFFF if framing == "varint" else 0xFFFF - 3
    sessions = [
        {"sessionID": "1", "isConsole": True, "user": "alice"},
        {"sessionID": "c2", "isConsole": False, "user": "bob"},
    ]
    rng = random.Random(22)
    by_command = {
        Command.HELLO: r.Hello(1, 4, 0),
        Command.HELLO_ANSWER: r.Hello(1, 4, 0),
        Command.START_RELAY: r.StartRelay(1, 1, 5900),
        Command.RELAY_ANSWER: r.RelayAnswer(-10102, 1),
        Command.START_ENCRYPTION: r.StartEncryption(1),
        Command.ENCRYPTION_ANSWER: r.EncryptionAnswer(-1, 0),
        Command.DISPATCHER_ANSWER: r.DispatcherAnswer(0),
        Command.INTENT: r.Intent(bytes([r.INTENT_FILE_TRANSFER])),
        Command.AUTH_METHODS: r.AuthMethods(bytes([2, 1, 4])),
        Command.AUTH_CHOICE: r.AuthChoice(2),
        Command.DH_CHALLENGE: r.DHChallenge(2, rng.randbytes(128), bytes(28) + b"\x05" * 100),
        Command.DH_RESPONSE: r.DHResponse(rng.randbytes(128), rng.randbytes(128)),
        Command.AUTH_RESULT: r.AuthResult(0, rng.randbytes(64), "welcome \u00e9"),
        Command.DH_RESPONSE2: r.DHResponse2(rng.randbytes(dh_body)),
        Command.START_ENCRYPTION2: r.StartEncryption(1),
        Command.ENCRYPTION_ANSWER2: r.EncryptionAnswer(0, 0),
        Command.CLIENT_INFO: r.ClientInfo("Linux", "1.4.0", [0, 7], "extra", [50, 52, 62]),
        Command.SERVER_INFO: r.ServerInfo("Linux", "1.4.0", [0], list(r.SERVER_COMMANDS)),
        Command.SESSION_LIST: r.SessionList(sessions),
        Command.SELECT_SESSION: r.SelectSession("c2"),
        Command.SELECT_ANSWER: r.SelectAnswer(-10131),
        Command.OPEN_CHANNEL: r.OpenChannel(3, b"INPUT"),
        Command.OPEN_ANSWER: r.OpenAnswer(3, 0),
        Command.CLOSE_CHANNEL: r.CloseChannel(3),
        Command.DISCONNECT: r.Disconnect(-10135),
        Command.NETWORK_INFO: r.NetworkInfo(1, 20000),
        Command.ERROR: r.Error(-10102, "Authentication required"),
    }
    return [(command, by_command.get(command)) for command in r.ALL_COMMANDS]


def channel_pattern(channel, size):
    return random.Random(1000 + channel).randbytes(size)


@dataclasses.dataclass
class Result:
    framing: str
    sent: dict               # channel -> bytes the peer should count
    peer_requested_acks: bool = False
    acked_everything: bool = False   # a viewer ack covered every echoed byte
    priority_checked: bool = False


def _exchange_commands(conn, framing, log):
    commands = sample_commands(framing)
    expected = []
    for command, record in commands:
        expected.append((command, b"" if record is None else record.encode()))
    # in multichannel mode the records go out in 7-byte packets, so every
    # record header and body is split across packets at the peer
    conn.send_commands(commands, packet_size=7)
    conn.wait_for(lambda c: len(c.commands) >= len(expected), what="the echo of every command")
    _check(len(conn.commands) == len(expected), f"{len(conn.commands) - len(expected)} commands more than sent")
    _check(conn.commands[:len(expected)] == expected,
           "echoed commands differ: " + ", ".join(
               f"{sent[0]}" for sent, got in zip(expected, conn.commands) if sent != got))
    for (command, record), (_, payload) in zip(commands, conn.commands):
        _check(decode_command(command, payload) == record, f"command {command} does not decode back")
    log(f"{len(expected)} commands echoed in order")
    return sum(len(payload) for _, payload in expected)


def _exchange_data(conn, channels, size, priority_channel, log, result):
    patterns = {channel: channel_pattern(channel, size) for channel in channels}
    # Hold the echoes back while sending, so that the peer has every
    # stream's bytes queued when reading resumes: then a high-priority
    # stream must finish before the last normal one.
    conn.pause_reading()
    sender_error = []

    def send_all():
        try:
            for channel in channels:
                conn.send_data(channel, patterns[channel])
        except OSError as error:
            sender_error.append(error)

    sender = threading.Thread(target=send_all, name="viewer-sender")
    sender.start()
    sender.join(120.0)
    queued = not sender.is_alive()
    if queued:
        deadline = time.monotonic() + 10.0
        while conn.unsent_bytes() and time.monotonic() < deadline:
            time.sleep(0.001)
    conn.resume_reading()
    sender.join()
    _check(not sender_error, f"sending failed: {sender_error}")

    def complete(c):
        return all(len(c.channel_data.get(ch, b"")) >= size for ch in channels)

    conn.wait_for(complete, timeout=300.0, what=f"the echo of {size} bytes on channels {channels}")
    for channel in channels:
        _check(bytes(conn.channel_data[channel]) == patterns[channel],
               f"channel {channel}: echoed bytes differ from those sent")
    log(f"{size} bytes echoed in order on channels {list(channels)}")

    normal = [ch for ch in channels if ch != priority_channel]
    if priority_channel in channels and normal and queued:
        finished = {}
        seen = {channel: 0 for channel in channels}
        for index, (channel, length) in enumerate(conn.arrivals):
            if channel in seen:
                seen[channel] += length
                if seen[channel] >= size and channel not in finished:
                    finished[channel] = index
        last_normal = normal[-1]
        _check(finished[priority_channel] < finished[last_normal],
               f"priority channel {priority_channel} finished after normal channel {last_normal}")
        result.priority_checked = True
        log(f"channel {priority_channel} overtook channel {last_normal}")


def run(host, port, framing, channels=(1, 2, 3), size=4 * MIB, priority_channel=None,
        ack_interval=20000, log=lambda text: None):
    """One session against an echo peer; raises TransportTestFailure."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # small buffers keep most of the echoes queued in the peer's streams
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
    sock.connect((host, port))
    conn = Connection(sock, framing).start()
    result = Result(framing, {})
    try:
        if conn.multichannel:
            # packets a reader logs and skips: an unknown type, a channel
            # priority without its priority byte, a short acknowledgement
            conn.send_raw(encode_packet(13, 0, b"?") + bytes.fromhex("0700020a") + bytes.fromhex("02000200"))
            if ack_interval:
                conn.request_acks(ack_interval)
        result.sent[0] = _exchange_commands(conn, framing, log)
        if conn.multichannel and channels:
            _exchange_data(conn, list(channels), size, priority_channel, log, result)
            for channel in channels:
                result.sent[channel] = size
        if conn.multichannel and ack_interval:
            total = conn.sent_data_bytes

            def covered(c):
                return any(ack.bytes_received == total & 0xFFFFFFFF for ack in c.acks_received)

            conn.wait_for(covered, what=f"a peer acknowledgement of {total} bytes")
            counts = [ack.bytes_received for ack in conn.acks_received]
            _check(counts == sorted(counts) and counts[-1] <= total,
                   f"peer acknowledged byte counts out of order or too large: {counts}")
            log(f"peer acknowledged all {total} bytes ({len(counts)} acknowledgements)")
        interval = conn.ack_interval
        result.peer_requested_acks = bool(interval and interval > 0)
        if result.peer_requested_acks:
            everything = conn.received_bytes
            conn.wait_for(lambda c: any(full == everything for _, full in c.acks_sent),
                          what="an acknowledgement of every echoed byte")
            result.acked_everything = True
        _check(not conn.malformed, f"malformed control packets: {conn.malformed}")
        _check(not conn.unknown, f"packets of unknown types: {conn.unknown}")
        conn.close()
        _check(conn.error is None, f"reading failed: {conn.error!r}")
        _check(len(conn.commands) == len(sample_commands(framing)), "commands arrived after their echoes")
    except BaseException:
        conn.abort()
        raise
    return result
