# Peer of tests/modules/HTTPProto/YHTTPCookieTest.cpp.
import sys, http.cookies
for line in sys.stdin.read().split("\n")[:-1]:
    c = http.cookies.SimpleCookie()
    c.load(line)
    for name, m in c.items():
        print("\t".join([name, m.value, m["path"], m["domain"], m["max-age"] and str(m["max-age"]) or "-1",
                         "1" if m["secure"] else "0", "1" if m["httponly"] else "0"]))
