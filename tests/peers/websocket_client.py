# Peer of tests/modules/HTTPProto/YHTTPAsyncServerTest.cpp:
# Sends text and binary messages of the three length forms, expects each echoed as it was sent, and
# closes. One line per message.
import sys, asyncio, ssl, websockets
async def main(url, ca):
    context = ssl.create_default_context(cafile=ca) if url.startswith('wss:') else None
    async with websockets.connect(url, ssl=context, max_size=None, close_timeout=5) as ws:
        for message in ['hello', bytes(range(256)) * 300, 'grüße ' * 3000]:
            await ws.send(message)
            echo = await asyncio.wait_for(ws.recv(), 10)
            print('ok' if echo == message else 'mismatch %s %d' % (type(echo).__name__, len(echo)), flush=True)
asyncio.run(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
