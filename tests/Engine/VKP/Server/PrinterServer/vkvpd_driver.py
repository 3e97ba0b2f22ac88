#!/usr/bin/python3
"""Stand-in for the virtual printer's driver: connects to the job server's Unix socket and sends
one job or one log stream, in the driver's framing, in pieces of a chosen size.

    handshake   u32 protocol version, u32 driver version (little-endian)
    tag         b"PP\\0\\0" (job) or b"LOG\\0" (log stream)
    job         486-byte header, 140-byte printer name, the data
    header      0 u32 first number, 8 u32 data length, 17 u8 flag, 18 title[42],
                60 document name[402], 462 format tag[4], 466 job id[16], 482 u32 number

With --socket - it prints the stream as hexadecimal text instead of sending it. After sending it
shuts its side down and waits for the server to close; it prints "CLOSED" then.
With --hold N it first opens N connections that send only the handshake and keep still, and
prints "HELD <i> OPEN|CLOSED" for each before it sends its own stream on one more.
"""

import argparse
import socket
import struct
import sys


def field(text, size):
    data = text.encode("utf-8")[:size]
    return data + b"\0" * (size - len(data))


def build(args):
    out = bytearray(struct.pack("<II", args.protocol, args.driver_version))
    if args.tag_hex is not None:
        out += bytes.fromhex(args.tag_hex)
    elif args.log is not None:
        out += b"LOG\0"
        out += "".join(args.log).encode("utf-8")
        return bytes(out)
    elif not args.handshake_only:
        out += b"PP\0\0"
    if args.handshake_only or args.tag_hex is not None and args.format is None:
        return bytes(out)
    if args.xdf:
        with open(args.xdf[0], "rb") as f:
            xps = f.read()
        with open(args.xdf[1], "rb") as f:
            pdf = f.read()
        xps_len = len(xps) if args.xdf_lengths is None else args.xdf_lengths[0]
        pdf_len = len(pdf) if args.xdf_lengths is None else args.xdf_lengths[1]
        data = struct.pack("<Q", xps_len) + xps + struct.pack("<Q", pdf_len) + pdf
        tag = "XDF"
    else:
        data = b""
        if args.file:
            with open(args.file, "rb") as f:
                data = f.read()
        tag = args.format or "PDF"
    length = len(data) if args.declared_length is None else args.declared_length
    header = bytearray(486)
    struct.pack_into("<I", header, 0, args.first_number)
    struct.pack_into("<I", header, 8, length)
    header[17] = 1 if args.flag else 0
    header[18:60] = field(args.title, 42)
    header[60:462] = field(args.document, 402)
    header[462:466] = field(tag, 4)
    header[466:482] = bytes(range(16))
    struct.pack_into("<I", header, 482, args.number)
    out += header
    out += field(args.printer, 140)
    out += data[: args.send_data] if args.send_data is not None else data
    return bytes(out)


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def wait_closed(s):
    """True once the server closed the connection (end of stream or reset)."""
    try:
        while s.recv(4096):
            pass
    except (ConnectionResetError, BrokenPipeError):
        pass
    return True


def send_all(s, data, chunk):
    try:
        for i in range(0, len(data), chunk):
            s.sendall(data[i : i + chunk])
        s.shutdown(socket.SHUT_WR)
    except (BrokenPipeError, ConnectionResetError):
        return False
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--socket", required=True)
    p.add_argument("--protocol", type=int, default=2)
    p.add_argument("--driver-version", type=int, required=True)
    p.add_argument("--tag-hex")
    p.add_argument("--log", action="append")
    p.add_argument("--handshake-only", action="store_true")
    p.add_argument("--format")
    p.add_argument("--file")
    p.add_argument("--xdf", nargs=2, metavar=("XPS", "PDF"))
    p.add_argument("--xdf-lengths", nargs=2, type=int)
    p.add_argument("--declared-length", type=int)
    p.add_argument("--send-data", type=int, help="send only this many data bytes")
    p.add_argument("--title", default="A title")
    p.add_argument("--document", default="document.pdf")
    p.add_argument("--printer", default="KVD_Printer")
    p.add_argument("--first-number", type=int, default=7)
    p.add_argument("--number", type=int, default=9)
    p.add_argument("--flag", action="store_true")
    p.add_argument("--chunk", type=int, default=65536)
    p.add_argument("--hold", type=int, default=0)
    args = p.parse_args()

    if args.socket == "-":
        # No connection: the stream as hexadecimal text, for tests that feed it in chosen pieces.
        print(build(args).hex())
        return 0
    held = []
    for i in range(args.hold):
        s = connect(args.socket)
        s.sendall(struct.pack("<II", args.protocol, args.driver_version))
        held.append(s)
    stream = build(args)
    s = connect(args.socket)
    sent = send_all(s, stream, max(1, args.chunk))
    wait_closed(s)
    print("SENT" if sent else "REFUSED")
    print("CLOSED", flush=True)
    for i, h in enumerate(held):
        h.setblocking(False)
        try:
            state = "CLOSED" if h.recv(1) == b"" else "OPEN"
        except BlockingIOError:
            state = "OPEN"
        except ConnectionResetError:
            state = "CLOSED"
        print("HELD %d %s" % (i, state), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
