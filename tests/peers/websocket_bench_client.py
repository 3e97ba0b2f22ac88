# Peer of bench/modules/HTTPProto/YWebSocketBench.cpp.
import asyncio, sys, time, websockets
pools = {}
def pool(size):
    if size not in pools:
        pools[size] = [bytes((j * 31 + k * 7 + (j >> 8)) & 255 for j in range(size)) for k in range(16)]
    return pools[size]
async def run(ws, size, count, window, check):
    messages = pool(size)
    free = asyncio.Semaphore(window)
    async def send():
        for i in range(count):
            await free.acquire()
            await ws.send(messages[i & 15])
    start = time.perf_counter()
    sender = asyncio.ensure_future(send())
    total, same = 0, True
    for i in range(count):
        message = await ws.recv()
        free.release()
        total += len(message)
        if check and message != messages[i & 15]:
            same = False
    await sender
    return time.perf_counter() - start, total, same
async def main(port):
    loop = asyncio.get_running_loop()
    async with websockets.connect('ws://127.0.0.1:%s/' % port, compression=None, max_size=None) as ws:
        print('ready', flush=True)
        while True:
            line = (await loop.run_in_executor(None, sys.stdin.readline)).split()
            if len(line) != 4:
                break
            seconds, total, same = await run(ws, *map(int, line))
            print('%.9f %d %s' % (seconds, total, 'ok' if same else 'mismatch'), flush=True)
asyncio.run(main(sys.argv[1]))
