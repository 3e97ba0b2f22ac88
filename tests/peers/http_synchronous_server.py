# Peer of tests/modules/HTTPProto/YHTTPConnectionSynchronousTest.cpp:
# Logs "path connection=<Connection field> cookie=<Cookie field or ->" per request to argv[1] and
# prints "port N" when listening.
import sys, http.server
log = open(sys.argv[1], "a", buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        log.write("%s connection=%s\n" % (self.path, self.headers.get("Connection")))
        routes = {"/empty": (200, b"", []), "/moved": (302, b"see elsewhere", [("Location", "/else")]),
                  "/missing": (404, b"no such page", []), "/big": (200, b"x" * 100000, [])}
        code, body, headers = routes.get(self.path, (500, b"", []))
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        # A multipart form: answers one line per part, "name<TAB>data as hex".
        from multipart.multipart import MultipartParser, parse_options_header
        kind, options = parse_options_header(self.headers.get("Content-Type", ""))
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        log.write("%s %s length=%d\n" % (self.command, self.path, len(body)))
        parts, cur, field, value = [], {}, [], []
        def part_begin(): cur.clear(); cur["headers"] = {}; cur["data"] = b""
        def header_field(d, s, e): field.append(d[s:e])
        def header_value(d, s, e): value.append(d[s:e])
        def header_end():
            cur["headers"][b"".join(field).decode().lower()] = b"".join(value).decode()
            field.clear(); value.clear()
        def part_data(d, s, e): cur["data"] += d[s:e]
        def part_end(): parts.append(dict(cur))
        p = MultipartParser(options[b"boundary"], {"on_part_begin": part_begin,
            "on_header_field": header_field, "on_header_value": header_value,
            "on_header_end": header_end, "on_part_data": part_data, "on_part_end": part_end})
        p.write(body)
        p.finalize()
        lines = []
        for part in parts:
            k, o = parse_options_header(part["headers"].get("content-disposition", ""))
            lines.append("%s\t%s" % (o.get(b"name", b"").decode(), part["data"].hex()))
        answer = ("%s\n" % kind.decode() + "".join(l + "\n" for l in lines)).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
s = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % s.server_address[1], flush=True)
s.serve_forever()
