# Peer of tests/net/YIOUDPStreamTest.cpp:
# A Python UDP peer on 127.0.0.1: echoes every datagram (empty ones included) to its sender; the
# datagram "three" is answered with three datagrams, after which "sent three" is printed.
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("port %d" % s.getsockname()[1], file=sys.stderr, flush=True)
while True:
    data, sender = s.recvfrom(65536)
    if data == b"three":
        for part in (b"d1", b"d22", b"d333"):
            s.sendto(part, sender)
        print("sent three", file=sys.stderr, flush=True)
    else:
        s.sendto(data, sender)
