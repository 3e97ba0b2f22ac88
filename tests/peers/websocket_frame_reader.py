# Peer of tests/modules/HTTPProto/YWebSocketOutputStreamTest.cpp.
import sys
from websockets.frames import Frame
from websockets.streams import StreamReader
reader = StreamReader()
reader.feed_data(bytes.fromhex(sys.stdin.read().strip()))
reader.feed_eof()
while reader.buffer:
    parser = Frame.parse(reader.read_exact, mask=sys.argv[1] == '1', max_size=None, extensions=[])
    try:
        next(parser)
        print('error incomplete')
        break
    except StopIteration as done:
        frame = done.value
        print(int(frame.opcode), int(frame.fin), frame.data.hex())
    except Exception as e:
        print('error', type(e).__name__)
        break
