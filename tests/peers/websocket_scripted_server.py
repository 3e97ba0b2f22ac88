# Peer of tests/modules/HTTPProto/YWebSocketClientTest.cpp:
# Listens on 127.0.0.1, prints its port, and handles each connection on a thread by the action
# given for its index (the last action repeats):
# answer     read the request head, report it, send the answer (and the bytes after it in the
# same send), then read until the client goes
# hold       as answer, but send only once the next connection's head has come
# later      as answer, but the bytes after the answer only once the next connection's head has
# come
# silent     read and report the request head, never answer
# mute       report the first bytes the client sends (a TLS hello), never answer
# mute-hold  as mute, and close once the next connection's head has come
# In the answer "{accept}" stands for the right Sec-WebSocket-Accept of the request's key.
# Reports, one line each: "<event> <connection> <key or -> <request head in hex or ->" with the
# events "accepted", "data" and "head". A connection after a hold (of any kind) sends its own
# answer only after the held bytes have gone out.
import base64, hashlib, socket, sys, threading
GUID = b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11'
answer_template, after, actions = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3].split(',')
heads = [threading.Event() for _ in range(64)]
done = [threading.Event() for _ in range(64)]
out = threading.Lock()
def report(event, n, key='-', head=b''):
    with out:
        print(event, n, key, head.hex() or '-', flush=True)
def action_of(n):
    return actions[min(n, len(actions) - 1)]
def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
def handle(conn, n):
    action = action_of(n)
    if action.startswith('mute'):
        if conn.recv(1):
            report('data', n)
        if action == 'mute-hold':
            heads[n + 1].wait()
            conn.close()
            done[n].set()
            return
        drain(conn)
        conn.close()
        return
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        data += chunk
    head = data.split(b'\r\n\r\n', 1)[0]
    key = '-'
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'sec-websocket-key':
            key = value.strip().decode('latin-1')
    report('head', n, key, head)
    heads[n].set()
    if action == 'silent':
        drain(conn)
        conn.close()
        return
    if action == 'hold':
        heads[n + 1].wait()
    if n > 0 and action_of(n - 1) in ('hold', 'mute-hold', 'later'):
        done[n - 1].wait()
    accept = base64.b64encode(hashlib.sha1(key.encode('latin-1') + GUID).digest()).decode()
    answer = answer_template.replace('{accept}', accept).encode('latin-1')
    if action == 'later':
        conn.sendall(answer)
        heads[n + 1].wait()
        conn.sendall(after)
    else:
        conn.sendall(answer + after)
    done[n].set()
    drain(conn)
    conn.close()
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
n = 0
while True:
    conn, _ = listener.accept()
    report('accepted', n)
    threading.Thread(target=handle, args=(conn, n), daemon=True).start()
    n += 1
