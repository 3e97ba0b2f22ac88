# Peer of tests/modules/ProxyClients/YProxyClientTestSupport.h:
# A fake proxy for one connection (Python): prints its port, then runs the script: "r N" reads N
# bytes, "s HEX" sends the bytes, "e" echoes whatever comes until the client closes, "c" closes.
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
# The readiness probe of the test connects first and goes away.
while True:
    conn, _ = listener.accept()
    conn.settimeout(5)
    first = conn.recv(1, socket.MSG_PEEK)
    if first:
        break
    conn.close()
for step in sys.argv[1:]:
    op, _, arg = step.partition(" ")
    if op == "r":
        need = int(arg)
        while need > 0:
            chunk = conn.recv(need)
            if not chunk:
                sys.exit(0)
            need -= len(chunk)
    elif op == "s":
        conn.sendall(bytes.fromhex(arg))
    elif op == "e":
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            conn.sendall(chunk)
    elif op == "c":
        conn.close()
        sys.exit(0)
conn.close()
