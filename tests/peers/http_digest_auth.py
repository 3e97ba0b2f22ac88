# Peer of tests/modules/HTTPProto/YHTTPAuthChallengeTest.cpp:
# The same Digest response computed by Python: urllib's digest handler where it supports the
# challenge (MD5, with or without qop, ASCII text), and hashlib after RFC 2617 for every row.
import sys, hashlib, urllib.request
def H(s): return hashlib.md5(s.encode()).hexdigest()
for line in sys.stdin.read().splitlines():
    user, pw, realm, nonce, qop, alg, method, uri, cnonce, nc = line.split("\t")
    nc = int(nc)
    ha1 = H("%s:%s:%s" % (user, realm, pw))
    if alg.lower() == "md5-sess":
        ha1 = H("%s:%s:%s" % (ha1, nonce, cnonce))
    ha2 = H("%s:%s" % (method, uri))
    if qop:
        ref = H("%s:%s:%08x:%s:%s:%s" % (ha1, nonce, nc, cnonce, qop, ha2))
    else:
        ref = H("%s:%s:%s" % (ha1, nonce, ha2))
    lib = "-"
    # urllib hashes ASCII text only.
    if alg.lower() in ("", "md5") and (user + pw + realm).isascii():
        h = urllib.request.HTTPDigestAuthHandler()
        h.add_password(realm, "http://localhost/", user, pw)
        h.get_cnonce = lambda n: cnonce
        req = urllib.request.Request("http://localhost" + uri, method=method)
        chal = {"realm": realm, "nonce": nonce}
        if qop: chal["qop"] = qop
        if alg: chal["algorithm"] = alg
        for i in range(nc):
            auth = h.get_authorization(req, chal)
        lib = urllib.request.parse_keqv_list(urllib.request.parse_http_list(auth))["response"]
    print(ref, lib)
