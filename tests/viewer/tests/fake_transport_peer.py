#!/usr/bin/python3
"""Stand-in for the agent's transport test program, on its command line:

    fake_transport_peer.py --framing fixed|varint|multichannel [--priority C=P]... [--ack-every BYTES]

Prints "PORT <n>", serves one connection with the echo peer, then prints
"RTT <us>" and "RECEIVED <channel> <bytes>" lines.  It lets the
integration test be tried without the C++ program.
"""

import argparse
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from viewer.tests.echo_peer import EchoPeer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--framing", required=True, choices=("fixed", "varint", "multichannel"))
    parser.add_argument("--priority", action="append", default=[])
    parser.add_argument("--ack-every", type=int, default=None)
    args = parser.parse_args()
    priorities = {}
    for item in args.priority:
        channel, _, priority = item.partition("=")
        priorities[int(channel)] = int(priority)
    listener = socket.create_server(("127.0.0.1", 0))
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    sock, _ = listener.accept()
    listener.close()
    multichannel = args.framing == "multichannel"
    peer = EchoPeer(sock, args.framing, ack_request=100000 if multichannel else None, priorities=priorities)
    peer.reader.join()
    peer.writer.join()
    print(f"RTT {peer.rtt}")
    for channel, count in sorted(peer.received.items()):
        if count:
            print(f"RECEIVED {channel} {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
