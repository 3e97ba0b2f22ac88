# Peer of tests/modules/HTTPProto/YHTTPURLLoaderTest.cpp:
# One HTTP/1.1 server on a loopback port. Prints "port N" when it listens and "held PATH" once it
# has sent what a holding path sends before it stops.
import sys, threading, http.server, socketserver
SIZES = [int(s) for s in sys.argv[1].split(",")]
def pattern(start, n): return bytes(((start + i) * 7 + 3) % 256 for i in range(n))
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def head(self, code, fields):
        self.send_response(code)
        for k, v in fields: self.send_header(k, v)
        self.end_headers()
    def answer(self, code, body=b"", fields=()):
        self.head(code, list(fields) + [("Content-Length", str(len(body)))])
        self.wfile.write(body)
    def held(self):
        print("held " + self.path, flush=True)
        threading.Event().wait(60)
        self.close_connection = True
    def do_GET(self):
        p = self.path
        if p == "/empty": self.answer(200)
        elif p == "/nocontent": self.head(204, [])
        elif p == "/notfound": self.answer(404, b"no such thing")
        elif p == "/chunked":
            self.head(200, [("Transfer-Encoding", "chunked")])
            at = 0
            for n in SIZES:
                self.wfile.write(b"%x\r\n" % n + pattern(at, n) + b"\r\n")
                self.wfile.flush()
                at += n
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/stall":
            self.head(200, [("Content-Length", "100")])
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.held()
        elif p == "/short":
            self.head(200, [("Content-Length", "100")])
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif p == "/r/301": self.answer(301, b"one", [("Location", "/r/302")])
        elif p == "/r/302": self.answer(302, b"two", [("Location", "/r/303")])
        elif p == "/r/303": self.answer(303, b"three", [("Location", "/r/307")])
        elif p == "/r/307": self.answer(307, b"seven", [("Location", "/final")])
        elif p == "/final": self.answer(200, b"arrived")
        else: self.answer(500)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = Server(("127.0.0.1", 0), Handler)
print("port %d" % s.server_address[1], flush=True)
s.serve_forever()
