# Peer of tests/modules/HTTPProto/YWebSocketTestSupport.h.
import sys
from websockets.frames import Frame, Opcode
for line in sys.stdin:
    opcode, fin, mask, payload = line.split(' ')
    frame = Frame(Opcode(int(opcode)), bytes.fromhex(payload.strip()), fin=fin == '1')
    print(frame.serialize(mask=mask == '1', extensions=[]).hex())
