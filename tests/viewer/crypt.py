"""AES-128-CBC record streams: one direction of a connection, encrypted.

From the first byte after the switch, a direction is one CBC chain under
the 16-byte key, from an IV of zero bytes:

    one block       sixteen random bytes (the receiver drops them)
    records         per record of n payload bytes (0 to 65,535; this
                    writer sends at most 32,766), ceil((n + 2) / 16)
                    blocks whose plaintext is:
                      0      2   n, big-endian
                      2      n   the payload
                      2 + n  ..  random filler up to the block's end

No authentication, type or sequence number: a corrupt stream gives
garbage, not an error.
"""

import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BLOCK = 16
MAX_WRITE_RECORD = 32766
KEY_SIZE = 16


def _blocks_of(n):
    return (n + 2 + BLOCK - 1) // BLOCK


def _key(key):
    key = bytes(key)
    if len(key) < KEY_SIZE:
        raise ValueError(f"a stream key has {KEY_SIZE} bytes, not {len(key)}")
    return key[:KEY_SIZE]


class RecordWriter:
    """Encrypts what one side sends; `encrypt` gives the bytes to write.
    Not thread-safe: the caller writes from one place at a time, in order."""

    def __init__(self, key, random=os.urandom):
        self._cipher = Cipher(algorithms.AES(_key(key)), modes.CBC(bytes(BLOCK))).encryptor()
        self._random = random
        self._first = True

    def encrypt(self, data):
        data = memoryview(bytes(data))
        out = bytearray()
        if self._first and len(data):
            out += self._cipher.update(self._random(BLOCK))
            self._first = False
        for start in range(0, len(data), MAX_WRITE_RECORD):
            part = data[start:start + MAX_WRITE_RECORD]
            n = len(part)
            size = _blocks_of(n) * BLOCK
            plain = n.to_bytes(2, "big") + part + self._random(size - n - 2)
            out += self._cipher.update(plain)
        return bytes(out)


class RecordReader:
    """Decrypts one received direction a whole record at a time, so that
    the bytes behind any record can be taken back undecrypted (`rest`) for
    a peer that stops encrypting there."""

    def __init__(self, key):
        self._algorithm = algorithms.AES(_key(key))
        self._previous = bytes(BLOCK)
        self._buf = bytearray()
        self._first = True

    def pending(self):
        return len(self._buf)

    def push(self, data):
        self._buf += data

    def rest(self):
        rest = bytes(self._buf)
        self._buf.clear()
        return rest

    def _decrypt(self, cipher_blocks, previous):
        return Cipher(self._algorithm, modes.CBC(previous)).decryptor().update(cipher_blocks)

    def pull(self):
        """The payload of the next complete record, or None."""
        while True:
            if len(self._buf) < BLOCK:
                return None
            if self._first:
                block = bytes(self._buf[:BLOCK])
                del self._buf[:BLOCK]
                self._previous = block
                self._first = False
                continue
            head = self._decrypt(bytes(self._buf[:BLOCK]), self._previous)
            n = int.from_bytes(head[:2], "big")
            size = _blocks_of(n) * BLOCK
            if len(self._buf) < size:
                return None
            blocks = bytes(self._buf[:size])
            del self._buf[:size]
            plain = head + (self._decrypt(blocks[BLOCK:], blocks[:BLOCK]) if size > BLOCK else b"")
            self._previous = blocks[-BLOCK:]
            return plain[2:2 + n]
