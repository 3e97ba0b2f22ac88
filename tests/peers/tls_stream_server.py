# Peer of tests/modules/SSLStream/OpenSSL/YOpenSSLStreamTest.cpp:
# A TLS server in Python's ssl module, for the endings OpenSSL's tools cannot be told to make.
# argv: mode cert key. Prints "PORT <n>" when listening. Modes: echo (echoes until the client
# closes), alert (answers one line, then sends its close alert), abrupt (answers one line, then
# closes the TCP connection without an alert), silent (accepts TCP and never speaks TLS).
import socket, ssl, sys, time
mode, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("PORT", listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
if mode == "silent":
    time.sleep(30)
    sys.exit(0)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
tls = context.wrap_socket(conn, server_side=True)
data = b""
while True:
    chunk = tls.recv(65536)
    if not chunk:
        break
    if mode == "echo":
        tls.sendall(chunk)
        continue
    data += chunk
    if data.endswith(b"\n"):
        break
if mode == "alert":
    tls.sendall(b"bye\n")
    tls.unwrap().close()
elif mode == "abrupt":
    tls.sendall(b"bye\n")
    tls.close()
print("DONE", flush=True)
