# Peer of tests/modules/HTTPProto/YDownloadQueueTest.cpp:
# The queue against a Python server for what nginx does not send by itself: 206, a body without
# a length, and a body held back until the test releases it.
# Every request is logged to argv[1] as "GET path" before it is answered.
import sys, threading, collections, http.server, socketserver
log = open(sys.argv[1], "a", buffering=1)
gates = collections.defaultdict(threading.Event)
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def answer(self, code, body, fields=()):
        self.send_response(code)
        for k, v in fields: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        log.write("GET %s\n" % p)
        if p == "/partial":
            self.answer(206, b"01234", [("Content-Range", "bytes 0-4/10")])
        elif p == "/nolength":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"e\r\nno length here\r\n0\r\n\r\n")
        elif p.startswith("/hold/"):
            self.send_response(200)
            self.send_header("Content-Length", "20")
            self.end_headers()
            self.wfile.write(b"first half")
            self.wfile.flush()
            gates[p[6:]].wait(30)
            self.wfile.write(b"other half")
        elif p.startswith("/release/"):
            gates[p[9:]].set()
            self.answer(200, b"released")
        else:
            self.answer(200, b"ok")
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = Server(("127.0.0.1", 0), Handler)
print("port %d" % s.server_address[1], flush=True)
s.serve_forever()
