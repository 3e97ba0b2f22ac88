"""Command line of the test viewer: `python3 -m viewer --help`."""

import argparse
import sys

from . import transport_test


def _host_port(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, got {text!r}")
    return host, int(port)


def _channels(text):
    try:
        return [int(item) for item in text.split(",") if item]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected channel numbers like 1,2,3, got {text!r}") from None


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m viewer", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    test = commands.add_parser(
        "transport-test",
        help="run a session against a transport echo peer",
        description="Sends every channel-zero record and, in multichannel mode, "
                    "channel bytes; checks the echoes and the acknowledgements.")
    test.add_argument("--connect", required=True, type=_host_port, metavar="HOST:PORT")
    test.add_argument("--framing", required=True, choices=("fixed", "varint", "multichannel"))
    test.add_argument("--channels", type=_channels, default=[1, 2, 3],
                      help="data channels in multichannel mode (default 1,2,3)")
    test.add_argument("--bytes", type=int, default=transport_test.MIB * 4,
                      help="bytes per data channel (default 4 MiB)")
    test.add_argument("--priority-channel", type=int, default=None,
                      help="the channel the peer sends at high priority: check that it overtakes")
    test.add_argument("--ack-interval", type=int, default=20000,
                      help="acknowledgement interval asked of the peer, microseconds (0: none)")
    args = parser.parse_args(argv)

    host, port = args.connect
    try:
        result = transport_test.run(
            host, port, args.framing, channels=args.channels, size=args.bytes,
            priority_channel=args.priority_channel, ack_interval=args.ack_interval,
            log=lambda text: print(text, flush=True))
    except (transport_test.TransportTestFailure, OSError, TimeoutError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    for channel, count in sorted(result.sent.items()):
        print(f"SENT {channel} {count}")
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
