# Peer of tests/net/YSocketStreamTest.cpp:
# A Python peer connects, writes `total` pattern bytes in pieces of `chunk` bytes (stopping after
# `stopAt` bytes when that is not negative) and closes.
import socket, sys
port, total, chunk, stop_at = (int(a) for a in sys.argv[1:5])
data = bytes(((i * 131 + (i >> 8)) & 0xff) for i in range(total))
end = total if stop_at < 0 else stop_at
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
for at in range(0, end, chunk):
    s.sendall(data[at:min(at + chunk, end)])
s.close()
