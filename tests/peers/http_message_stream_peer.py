# Peer of tests/modules/HTTPProto/YHTTPMessageInputStreamTest.cpp:
# mode "raw": a plain-socket server that answers the upgrade and sends its first frame in the same
# send as the 101 head, then echoes every frame (framed and parsed by websockets' functions, which
# insist on masked client frames). mode "serve": websockets' own asyncio echo server.
import sys, socket, base64, hashlib, asyncio
from websockets.frames import Frame, Opcode
from websockets.streams import StreamReader
GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'
def raw():
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    head, rest = data.split(b'\r\n\r\n', 1)
    key = [l.split(b':', 1)[1].strip() for l in head.split(b'\r\n') if l.lower().startswith(b'sec-websocket-key:')][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID.encode()).digest())
    answer = (b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
              b'Sec-WebSocket-Accept: ' + accept + b'\r\n\r\n')
    conn.sendall(answer + Frame(Opcode.BINARY, b'first frame').serialize(mask=False, extensions=[]))
    reader = StreamReader()
    reader.feed_data(rest)
    while True:
        parser = Frame.parse(reader.read_exact, mask=True, max_size=None, extensions=[])
        try:
            while True:
                next(parser)
                chunk = conn.recv(65536)
                if not chunk:
                    return
                reader.feed_data(chunk)
        except StopIteration as done:
            frame = done.value
        if frame.opcode == Opcode.CLOSE:
            return
        conn.sendall(Frame(Opcode.BINARY, frame.data).serialize(mask=False, extensions=[]))
async def serve():
    import websockets
    async def echo(ws, path=None):
        async for message in ws:
            await ws.send(message)
    async with websockets.serve(echo, '127.0.0.1', 0, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()
if sys.argv[1] == 'raw':
    raw()
else:
    asyncio.run(serve())
