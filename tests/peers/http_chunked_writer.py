# Peer of tests/modules/HTTPProto/YHTTPChunkedInputStreamTest.cpp.
import sys, http.client
pieces = [bytes.fromhex(line) for line in sys.stdin.read().split("\n")[:-1]]
class Sock:
    def __init__(self): self.out = b""
    def sendall(self, b): self.out += bytes(b)
    def close(self): pass
c = http.client.HTTPConnection("localhost")
c.sock = Sock()
c.request("POST", "/", body=iter(pieces), encode_chunked=True)
raw = c.sock.out
sys.stdout.write(raw[raw.index(b"\r\n\r\n") + 4:].hex())
