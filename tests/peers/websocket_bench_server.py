# Peer of bench/modules/HTTPProto/YWebSocketBench.cpp:
# Python: the server prints its port; the client connects to the port given as its argument,
# prints "ready", then runs one workload per line "size count window check" and answers
# "seconds bytes ok|mismatch"; the end of its input ends it.
import asyncio, websockets
async def echo(ws, path=None):
    async for message in ws:
        await ws.send(message)
async def main():
    async with websockets.serve(echo, '127.0.0.1', 0, compression=None, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()
asyncio.run(main())
