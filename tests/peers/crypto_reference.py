# Peer of tests/net/YCryptoTestSupport.h.
import sys, hashlib, base64, struct
data = sys.stdin.buffer.read()
pos = 0
lines = []
while pos < len(data):
    n = struct.unpack('>I', data[pos:pos + 4])[0]
    b = data[pos + 4:pos + 4 + n]
    pos += 4 + n
    lines.append(' '.join([hashlib.md5(b).hexdigest(), hashlib.sha1(b).hexdigest(),
                           hashlib.sha224(b).hexdigest(), hashlib.sha256(b).hexdigest(),
                           hashlib.pbkdf2_hmac('sha256', b, b'NaCl-salt', 1000, 40).hex(),
                           hashlib.pbkdf2_hmac('sha256', b'password', b, 1000, 40).hex(),
                           base64.b64encode(b).decode()]))
sys.stdout.write(''.join(line + '\n' for line in lines))
