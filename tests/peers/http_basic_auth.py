# Peer of tests/modules/HTTPProto/YHTTPAuthChallengeTest.cpp.
import sys, base64
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    print("Basic " + base64.b64encode(line).decode())
