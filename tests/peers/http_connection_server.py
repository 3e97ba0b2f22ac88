# Peer of tests/modules/HTTPProto/YHTTPConnectionGenericTest.cpp:
# Two HTTP/1.1 servers on loopback ports (the second only lands cross-origin redirects). Every
# request is logged to argv[1] as "port method path auth=<Authorization or ->" before it is
# answered. Prints "ports A B" when both listen.
import sys, hashlib, threading, http.server, socketserver
log = open(sys.argv[1], "a", buffering=1)
USER, PW, REALM, NONCE = "alice", "s3cret", "test realm", "bm9uY2U9PQ=="
def H(s): return hashlib.md5(s.encode()).hexdigest()
def digest_ok(h, method):
    from urllib.request import parse_http_list, parse_keqv_list
    if not h or not h.startswith("Digest "): return False
    p = parse_keqv_list(parse_http_list(h[7:]))
    if p.get("username") != USER or p.get("nonce") != NONCE or p.get("realm") != REALM: return False
    ha1 = H("%s:%s:%s" % (USER, REALM, PW)); ha2 = H("%s:%s" % (method, p["uri"]))
    want = H("%s:%s:%s:%s:%s:%s" % (ha1, NONCE, p["nc"], p["cnonce"], p["qop"], ha2))
    return p.get("response") == want and p.get("nc") == "00000001"
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self): self.do_GET()
    def do_GET(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        auth = self.headers.get("Authorization") or "-"
        port = self.server.server_address[1]
        log.write("%d %s %s auth=%s body=%s\n" % (port, self.command, self.path, auth, body.decode()))
        p = self.path
        if p.startswith("/redir/"):
            k = int(p.split("/")[2])
            if k == 0: self.answer(200, b"done")
            else: self.answer(302, b"moved", [("Location", "/redir/%d" % (k - 1))])
        elif p == "/rel/a/b": self.answer(302, b"", [("Location", "c")])
        elif p == "/rel/a/c": self.answer(200, b"rel")
        elif p == "/loop": self.answer(302, b"again", [("Location", "/loop")])
        elif p == "/nolocation": self.answer(302, b"where")
        elif p == "/other": self.answer(302, b"", [("Location", "http://127.0.0.1:%d/land" % OTHER)])
        elif p == "/land": self.answer(200, b"landed")
        elif p == "/see-other": self.answer(303, b"", [("Location", "/posted")])
        elif p == "/posted": self.answer(200, b"got " + body)
        elif p == "/permanent": self.answer(308, b"308 body", [("Location", "/land")])
        elif p in ("/digest", "/digest-always"):
            if p == "/digest" and digest_ok(self.headers.get("Authorization"), self.command):
                self.answer(200, b"secret data")
            else:
                self.answer(401, b"denied", [("WWW-Authenticate",
                    'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE))])
        elif p == "/basic": self.answer(401, b"basic only", [("WWW-Authenticate", 'Basic realm="x"')])
        else: self.answer(404, b"")
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
a = Server(("127.0.0.1", 0), Handler); b = Server(("127.0.0.1", 0), Handler)
OTHER = b.server_address[1]
for s in (a, b): threading.Thread(target=s.serve_forever, daemon=True).start()
print("ports %d %d" % (a.server_address[1], OTHER), flush=True)
threading.Event().wait()
