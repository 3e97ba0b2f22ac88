"""The viewer's half of the two Diffie-Hellman exchanges.

Both exchanges run over the 1024-bit MODP group of RFC 2409 (the second
Oakley group) with generator 2; numbers travel as 128 big-endian bytes.
The viewer keeps its own copy of the prime and refuses a challenge that
names another group.

Key: MD5 of 128 bytes, the shared secret's big-endian bytes without their
leading zeros followed by zero bytes up to 128.  The secret that the
Diffie-Hellman exchange hands back is always 128 bytes long, so one in
256 starts with a zero byte that must be stripped first.

First exchange (command 15): 128 bytes of ciphertext, the user name and
the password each in a 64-byte field padded with zeros, then the viewer's
public value.

Second exchange (command 17): a body of ciphertext followed by the
viewer's public value.  The plaintext is two fields, each a varint length
and that many bytes (length 0: the field is absent), padded with zero
bytes to a multiple of 128 bytes, so the body is a multiple of 128 bytes
long.  Both ciphers are AES-128 in ECB mode under the key.
"""

import hashlib

from cryptography.hazmat.primitives.asymmetric import dh
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from .errors import CodecError, FAILED
from .records import DH_HALF, DHChallenge, DHResponse, DHResponse2, Reader, Writer

RFC2409_PRIME_1024 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
GENERATOR = 2
KEY_LENGTH = 128
PRIME_BYTES = RFC2409_PRIME_1024.to_bytes(KEY_LENGTH, "big")
FIELD_SIZE = 64          # each field of the first exchange
BLOCK = 128              # the second exchange's plaintext is padded to this

_GROUP = dh.DHParameterNumbers(RFC2409_PRIME_1024, GENERATOR)
_PARAMETERS = _GROUP.parameters()


class AuthFailure(Exception):
    """The peer's challenge cannot be answered."""


def derive_key(secret):
    """The 16-byte key of a shared secret given as big-endian bytes."""
    stripped = bytes(secret).lstrip(b"\0")
    if len(stripped) > KEY_LENGTH:
        raise ValueError("shared secret longer than the prime")
    return hashlib.md5(stripped.ljust(KEY_LENGTH, b"\0")).digest()


def _ecb(key, data, encrypt):
    if len(data) % 16:
        raise ValueError(f"{len(data)} bytes are not whole AES blocks")
    cipher = Cipher(algorithms.AES(bytes(key)), modes.ECB())
    side = cipher.encryptor() if encrypt else cipher.decryptor()
    return side.update(bytes(data)) + side.finalize()


def ecb_encrypt(key, data):
    return _ecb(key, data, True)


def ecb_decrypt(key, data):
    return _ecb(key, data, False)


def check_challenge(challenge):
    """The server's public value of a command 14, after checking that the
    challenge names this viewer's group; raises AuthFailure otherwise."""
    if challenge.generator != GENERATOR:
        raise AuthFailure(f"generator {challenge.generator}, expected {GENERATOR}")
    if challenge.prime != PRIME_BYTES:
        raise AuthFailure(f"the challenge's prime ({len(challenge.prime)} bytes) is not the 1024-bit group's")
    public = int.from_bytes(challenge.public, "big")
    if not 2 <= public <= RFC2409_PRIME_1024 - 2:
        raise AuthFailure("the server's public value is outside 2 .. p - 2")
    return public


class Exchange:
    """One exchange: a fresh private key, the public value sent back, the
    shared secret (always 128 bytes, as computed) and the key from it."""

    def __init__(self, challenge):
        server_public = check_challenge(challenge)
        private = _PARAMETERS.generate_private_key()
        self.public = private.public_key().public_numbers().y.to_bytes(KEY_LENGTH, "big")
        peer = dh.DHPublicNumbers(server_public, _GROUP).public_key()
        self.secret = private.exchange(peer).rjust(KEY_LENGTH, b"\0")
        self.key = derive_key(self.secret)

    @property
    def secret_has_leading_zero(self):
        return self.secret[0] == 0


def _text_field(value):
    return value.encode("utf-8") if isinstance(value, str) else value


def dh1_plaintext(user, password):
    """The 128 plaintext bytes of the first exchange."""
    out = bytearray()
    for name, value in (("user name", user), ("password", password)):
        data = _text_field(value) or b""
        if len(data) > FIELD_SIZE:
            raise CodecError(FAILED, f"{name} of {len(data)} bytes does not fit {FIELD_SIZE}")
        out += data.ljust(FIELD_SIZE, b"\0")
    return bytes(out)


def dh1_response(exchange, user, password):
    return DHResponse(ecb_encrypt(exchange.key, dh1_plaintext(user, password)), exchange.public)


def dh2_plaintext(first, second):
    """Two counted fields (None or b"" travel as length 0), zero-padded to a
    multiple of 128 bytes."""
    writer = Writer()
    for field in (first, second):
        writer.bytes_(_text_field(field) or b"")
    data = bytes(writer.out)
    return data.ljust(-(-len(data) // BLOCK) * BLOCK, b"\0")


def dh2_response(exchange, first, second):
    return DHResponse2(ecb_encrypt(exchange.key, dh2_plaintext(first, second)) + exchange.public)


def split_dh2_body(body):
    """(ciphertext, public value) of a well-formed body, a multiple of 128
    bytes of at least 128; None for any other."""
    if len(body) < DH_HALF or len(body) % DH_HALF:
        return None
    return body[:-DH_HALF], body[-DH_HALF:]


def parse_dh2_plaintext(plaintext):
    """The two fields (bytes, None when absent or not reached) and None or
    the CodecError that ended the parse; bytes after the second field are
    ignored."""
    reader = Reader(plaintext)
    fields = []
    try:
        for _ in range(2):
            data = reader.bytes_()
            fields.append(data or None)
    except CodecError as error:
        return (fields + [None, None])[:2], error
    return fields, None


def dh2_fields(method, user=None, password=None, token=None):
    """What each method carries in the second exchange: the first field a
    user name (methods 5, 6, 9; may be absent), the second the password,
    the access code (5) or the raw token (9); methods without credentials
    send both fields empty."""
    if method in (5, 6):
        return user, password
    if method == 9:
        return user, token
    return None, None


def server_challenge():
    """A challenge of this group with a fresh public value, as a server
    makes it (for the tests' stand-in server); answers (challenge, private
    key)."""
    private = _PARAMETERS.generate_private_key()
    public = private.public_key().public_numbers().y
    return DHChallenge(GENERATOR, PRIME_BYTES, public.to_bytes(KEY_LENGTH, "big")), private


def server_key(private, viewer_public):
    """The key a server agrees on with a viewer's public value; None for a
    value outside 2 .. p - 2."""
    value = int.from_bytes(viewer_public, "big")
    if not 2 <= value <= RFC2409_PRIME_1024 - 2:
        return None
    return derive_key(private.exchange(dh.DHPublicNumbers(value, _GROUP).public_key()))
