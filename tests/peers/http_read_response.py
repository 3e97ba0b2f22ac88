# Peer of tests/modules/HTTPProto/YHTTPTestSupport.h:
# Reads a raw response from standard input with Python's http.client and prints
# "status\treason\tversion", then "name\tvalue" per field as http.client lists them.
import sys, io, http.client
data = sys.stdin.buffer.read()
class Sock:
    def __init__(self, d): self.f = io.BytesIO(d)
    def makefile(self, mode): return self.f
r = http.client.HTTPResponse(Sock(data))
r.begin()
print("%d\t%s\t%d" % (r.status, r.reason, r.version))
for k, v in r.msg.items():
    print("%s\t%s" % (k, v))
