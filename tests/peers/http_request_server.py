# Peer of tests/modules/HTTPProto/YHTTPRequestTest.cpp.
import sys, http.server
class Echo(http.server.BaseHTTPRequestHandler):
    def reply(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        lines = ["method\t" + self.command, "path\t" + self.path, "version\t" + self.request_version]
        for k, v in self.headers.items():
            lines.append("field\t%s\t%s" % (k, v))
        lines.append("body\t" + body.hex())
        out = ("\n".join(lines) + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    do_GET = do_POST = do_PUT = do_DELETE = reply
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Echo)
print(server.server_address[1], flush=True)
server.serve_forever()
