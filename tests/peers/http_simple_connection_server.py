# Peer of tests/modules/HTTPProto/YHTTPSimpleConnectionTest.cpp:
# ---- a Python server for chunked bodies, deflate, cookies and faults. It speaks HTTP/1.1 with
# keep-alive by hand so that every byte on the wire is the test's choice.
import socket, sys, threading, zlib, gzip, struct
def pattern(n):
    out = bytearray(n); x = 2463534242
    for i in range(n):
        x ^= (x << 13) & 0xffffffff; x ^= x >> 17; x ^= (x << 5) & 0xffffffff
        out[i] = (x & 0xff) if i % 7 == 0 else (97 + x % 16)
    return bytes(out)
BODY = pattern(100000)
counts = {}
lock = threading.Lock()
def count(key):
    with lock:
        counts[key] = counts.get(key, 0) + 1
def chunked(data, sizes=(1, 7, 4096, 333, 20000)):
    out = b''; i = 0; k = 0
    while i < len(data):
        n = sizes[k % len(sizes)]; k += 1
        part = data[i:i + n]; i += n
        out += b'%x\r\n' % len(part) + part + b'\r\n'
    return out + b'0\r\nX-Trailer: yes\r\n\r\n'
def head(status, fields):
    return ('HTTP/1.1 %s\r\n' % status + ''.join('%s: %s\r\n' % f for f in fields) + '\r\n').encode()
def serve(conn):
    f = conn.makefile('rb')
    while True:
        line = f.readline()
        if not line:
            return
        method, target, _ = line.decode().split(' ', 2)
        fields = {}
        while True:
            l = f.readline().decode()
            if l in ('\r\n', '\n', ''):
                break
            k, v = l.split(':', 1); fields[k.strip().lower()] = v.strip()
        body = f.read(int(fields.get('content-length', '0')))
        count(method + ' ' + target)
        if method == 'CONNECT':
            host, port = target.rsplit(':', 1)
            up = socket.create_connection((host, int(port)))
            conn.sendall(b'HTTP/1.1 200 Connection established\r\n\r\n')
            def pump(a, b):
                try:
                    while True:
                        d = a.recv(65536)
                        if not d:
                            break
                        b.sendall(d)
                except OSError:
                    pass
                try:
                    b.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            threading.Thread(target=pump, args=(up, conn), daemon=True).start()
            pump(conn, up)
            return
        if target.startswith('http://'):
            # As a plain-HTTP proxy: answer with the absolute URI that arrived.
            t = target.encode()
            conn.sendall(head('200 OK', [('Content-Length', str(len(t)))]) + t)
        elif target == '/chunked':
            conn.sendall(head('200 OK', [('Transfer-Encoding', 'chunked')]) + chunked(BODY))
        elif target == '/chunked-gzip':
            conn.sendall(head('200 OK', [('Transfer-Encoding', 'chunked'), ('Content-Encoding', 'gzip'), ('Content-Length', '5')]) + chunked(gzip.compress(BODY)))
        elif target == '/deflate':
            z = zlib.compress(BODY)
            conn.sendall(head('200 OK', [('Content-Encoding', 'deflate'), ('Content-Length', str(len(z)))]) + z)
        elif target == '/gzip-length':
            z = gzip.compress(BODY)
            conn.sendall(head('200 OK', [('Content-Encoding', 'gzip'), ('Content-Length', str(len(z)))]) + z)
        elif target == '/echo':
            conn.sendall(head('200 OK', [('Content-Length', str(len(body)))]) + body)
        elif target == '/cookies':
            conn.sendall(head('200 OK', [('Set-Cookie', 'a=1; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT'), ('Set-Cookie', 'b=2; Path=/'), ('Set-Cookie', 's=3; Path=/; Secure'), ('Content-Length', '0')]))
        elif target == '/show-cookie':
            c = fields.get('cookie', '').encode()
            conn.sendall(head('200 OK', [('Content-Length', str(len(c)))]) + c)
        elif target == '/count':
            key = fields.get('x-key', '')
            c = str(counts.get(key, 0)).encode()
            conn.sendall(head('200 OK', [('Content-Length', str(len(c)))]) + c)
        elif target == '/cut-length':
            conn.sendall(head('200 OK', [('Content-Length', '1000')]) + BODY[:500]); conn.close(); return
        elif target == '/cut-chunked':
            conn.sendall(head('200 OK', [('Transfer-Encoding', 'chunked')]) + chunked(BODY)[:3000]); conn.close(); return
        elif target == '/then-close':
            # Keep-alive by its fields, but the server closes right after the answer.
            conn.sendall(head('200 OK', [('Content-Length', '2')]) + b'ok'); conn.close(); return
        elif target == '/drop' and method == 'POST':
            conn.close(); return
        elif target == '/to-eof':
            conn.sendall(head('200 OK', []) + BODY[:5000]); conn.close(); return
        elif target == '/empty':
            conn.sendall(head('200 OK', [('Content-Length', '0')]))
        elif target == '/close-upper':
            conn.sendall(head('200 OK', [('Content-Length', '2'), ('Connection', 'CLOSE')]) + b'ok')
        elif target == '/http10':
            conn.sendall(b'HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok')
        elif target == '/br':
            conn.sendall(head('200 OK', [('Content-Length', '4'), ('Content-Encoding', 'br')]) + b'\x0b\x01\x80x')
        elif target == '/extra-bytes':
            # An answer followed, in the same packet, by bytes no request asked for.
            conn.sendall(head('200 OK', [('Content-Length', '2')]) + b'okHTTP/1.1 200 OK\r\n\r\n')
        elif target == '/no-content':
            conn.sendall(head('204 No Content', [('Content-Length', '10')]))
        elif target == '/slow':
            conn.sendall(head('200 OK', [('Content-Length', str(len(BODY)))]) + BODY[:20000])
            f.read(1)
            return
        else:
            conn.sendall(head('404 Not Found', [('Content-Length', '0')]))
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
