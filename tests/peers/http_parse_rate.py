# Peer of bench/modules/HTTPProto/YHTTPMessageBench.cpp.
import sys, io, time, http.client
heads = [bytes.fromhex(line) for line in sys.stdin.read().split()]
class Sock:
    def __init__(self, d): self.f = io.BytesIO(d)
    def makefile(self, mode): return self.f
def parse(h):
    r = http.client.HTTPResponse(Sock(h))
    r.begin()
    return r
for h in heads:
    assert parse(h).status in (200, 204, 302)
n = 0
start = time.perf_counter()
while time.perf_counter() - start < 2.0:
    for h in heads:
        parse(h)
    n += len(heads)
print("%.1f" % (n / (time.perf_counter() - start)))
