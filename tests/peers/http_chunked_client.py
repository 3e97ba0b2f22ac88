# Peer of tests/modules/HTTPProto/YHTTPChunkedInputStreamTest.cpp.
import sys, http.client
def pieces():
    for i in range(1, 41):
        n = 1 + (i * 977) % 5000
        yield bytes(((i * 31 + k * 7) & 0xff) for k in range(n))
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
c.request("POST", "/upload", body=pieces(), encode_chunked=True)
print("sent", flush=True)
c.getresponse()
