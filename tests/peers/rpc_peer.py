# Peer of tests/net/YRPCTestSupport.h:
# Modes (argv[1]), argv[2] the socket path:
# server-echo    listen, print "ready", answer every message of one client with
# {"msg": "reply", "echo": <its "msg">, "n": <its "n">}; end at the client's end
# server-array   the same, but answer with an array (no dictionary)
# server-silent  read and never answer
# server-close   close the connection after the first message
# client         connect, send {"msg": "checkin", "pid": <pid>}, print "got <reply's msg>" and
# the reply's "uid" when it has one
# bench-client   connect, print "ready", then for argv[3] round trips send {"msg": "ping",
# "n": i} and read the answer; print "done <seconds>"
import os, plistlib, socket, struct, sys, time
mode, path = sys.argv[1], sys.argv[2]
def send(s, obj):
    body = plistlib.dumps(obj, fmt=plistlib.FMT_BINARY)
    s.sendall(struct.pack('<I', len(body)) + body)
def exact(s, n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b
def recv(s):
    h = exact(s, 4)
    if h is None:
        return None
    (n,) = struct.unpack('<I', h)
    b = exact(s, n)
    return None if b is None else plistlib.loads(b)
if mode.startswith('server'):
    l = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    l.bind(path)
    l.listen(4)
    print('ready', flush=True)
    c, _ = l.accept()
    while True:
        m = recv(c)
        if m is None:
            break
        if mode == 'server-echo':
            send(c, {'msg': 'reply', 'echo': m.get('msg', ''), 'n': m.get('n', 0)})
        elif mode == 'server-array':
            send(c, ['not', 'a', 'dictionary'])
        elif mode == 'server-close':
            break
    c.close()
elif mode == 'client':
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    send(s, {'msg': 'checkin', 'pid': os.getpid()})
    r = recv(s)
    if isinstance(r, dict):
        print('got', r.get('msg'), r.get('uid', ''), flush=True)
    else:
        print('got', repr(r), flush=True)
elif mode == 'bench-client':
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    count = int(sys.argv[3])
    print('ready', flush=True)
    start = time.perf_counter()
    for i in range(count):
        send(s, {'msg': 'ping', 'n': i})
        recv(s)
    print('done %f' % (time.perf_counter() - start), flush=True)
