# UDP echo peer on 127.0.0.1: binds a port of its own choosing, prints "port N" once bound, then
# sends every datagram back to its sender until it is stopped.
import socket

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print("port", sock.getsockname()[1], flush=True)
while True:
    data, sender = sock.recvfrom(65536)
    sock.sendto(data, sender)
