# Peer of tests/modules/HTTPProto/YWebSocketClientTest.cpp:
# Python's websockets package, its asyncio server; TLS when a certificate and key are given.
import asyncio, ssl, sys
import websockets
async def handler(ws, path=None):
    waiters = []
    try:
        async for message in ws:
            if message == b'fragments':
                await ws.send([b'one-', b'two-', b'three'])
            elif message == b'ping me':
                waiters.append(await ws.ping(b'hi'))
            elif message == b'close me':
                await ws.close(1000, 'bye')
            else:
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        for waiter in waiters:
            waiter.cancel()
        await ws.wait_closed()
        print('closed', ws.close_code, flush=True)
async def main():
    context = None
    if len(sys.argv) > 2:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(handler, '127.0.0.1', 0, ssl=context, max_size=None,
                                ping_interval=None, compression=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()
asyncio.run(main())
