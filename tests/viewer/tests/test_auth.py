import ctypes
import hashlib
import random
import unittest

from viewer import auth
from viewer import records as r
from viewer.errors import CodecError

P = auth.RFC2409_PRIME_1024


def openssl_prime_1024():
    """The 1024-bit group's prime as OpenSSL itself holds it."""
    lib = ctypes.CDLL("libcrypto.so.3")
    lib.BN_get_rfc2409_prime_1024.restype = ctypes.c_void_p
    lib.BN_get_rfc2409_prime_1024.argtypes = [ctypes.c_void_p]
    lib.BN_bn2hex.restype = ctypes.c_void_p
    lib.BN_bn2hex.argtypes = [ctypes.c_void_p]
    lib.CRYPTO_free.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.BN_free.argtypes = [ctypes.c_void_p]
    number = lib.BN_get_rfc2409_prime_1024(None)
    text = lib.BN_bn2hex(number)
    try:
        return int(ctypes.string_at(text).decode(), 16)
    finally:
        lib.CRYPTO_free(text, b"", 0)
        lib.BN_free(number)


def server_challenge(rng, public=None):
    """A challenge as a server makes it, with the exponent kept for checks."""
    exponent = int.from_bytes(rng.randbytes(128), "big")
    if public is None:
        public = pow(2, exponent, P)
    return r.DHChallenge(2, auth.PRIME_BYTES, public.to_bytes(128, "big")), exponent


def server_key(exponent, viewer_public):
    """The server's key, computed with plain integers (not the library)."""
    secret = pow(int.from_bytes(viewer_public, "big"), exponent, P)
    length = (secret.bit_length() + 7) // 8
    return hashlib.md5(secret.to_bytes(length, "big") + bytes(128 - length)).digest()


class GroupTest(unittest.TestCase):
    def test_the_viewers_prime_is_the_1024_bit_group_of_openssl(self):
        self.assertEqual(P, openssl_prime_1024())
        self.assertEqual(len(auth.PRIME_BYTES), 128)

    def test_challenges_of_another_group_or_with_bad_public_values_are_refused(self):
        good, _ = server_challenge(random.Random(1))
        cases = [
            ("generator 5", r.DHChallenge(5, good.prime, good.public)),
            ("another prime", r.DHChallenge(2, (P - 2).to_bytes(128, "big"), good.public)),
            ("a 64-byte prime", r.DHChallenge(2, auth.PRIME_BYTES[:64], good.public[:64])),
        ] + [(f"public {name}", r.DHChallenge(2, good.prime, value.to_bytes(128, "big")))
             for name, value in (("0", 0), ("1", 1), ("p - 1", P - 1), ("p", P))]
        for name, challenge in cases:
            with self.subTest(name):
                with self.assertRaises(auth.AuthFailure):
                    auth.Exchange(challenge)
        self.assertEqual(auth.check_challenge(good), int.from_bytes(good.public, "big"))


class KeyTest(unittest.TestCase):
    def test_key_is_md5_of_the_secret_without_leading_zeros_padded_behind(self):
        rng = random.Random(7)
        full = b"\x9c" + rng.randbytes(127)
        short = b"\x01" + rng.randbytes(126)        # a 127-byte secret
        cases = [
            ("128 bytes", full, hashlib.md5(full).digest()),
            ("127 bytes after one leading zero", b"\0" + short, hashlib.md5(short + b"\0").digest()),
            ("127 bytes as given", short, hashlib.md5(short + b"\0").digest()),
            ("two leading zeros", b"\0\0" + short[:126], hashlib.md5(short[:126] + bytes(2)).digest()),
            ("the number 5", bytes(127) + b"\x05", hashlib.md5(b"\x05" + bytes(127)).digest()),
        ]
        for name, secret, key in cases:
            with self.subTest(name):
                self.assertEqual(auth.derive_key(secret), key)

    def test_exchange_agrees_with_a_server_on_plain_integers_also_after_a_zero_byte(self):
        rng = random.Random(11)
        seen_zero = False
        for _ in range(1200):
            challenge, exponent = server_challenge(rng)
            exchange = auth.Exchange(challenge)
            self.assertEqual(len(exchange.secret), 128)
            self.assertEqual(len(exchange.public), 128)
            self.assertEqual(exchange.key, server_key(exponent, exchange.public))
            if exchange.secret_has_leading_zero:
                seen_zero = True
                break
        self.assertTrue(seen_zero, "no secret with a leading zero in 1200 exchanges")

    def test_aes_128_ecb_vector(self):
        key = bytes(range(16))
        plain = bytes.fromhex("00112233445566778899aabbccddeeff")
        cipher = bytes.fromhex("69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(auth.ecb_encrypt(key, plain * 2), cipher * 2)
        self.assertEqual(auth.ecb_decrypt(key, cipher), plain)
        with self.assertRaises(ValueError):
            auth.ecb_encrypt(key, plain[:15])


class FieldsTest(unittest.TestCase):
    def test_first_exchange_fields_are_two_zero_padded_64_byte_fields(self):
        plain = auth.dh1_plaintext("al\u00efce", "pw")
        self.assertEqual(plain, b"al\xc3\xafce" + bytes(58) + b"pw" + bytes(62))
        self.assertEqual(auth.dh1_plaintext(None, None), bytes(128))
        self.assertEqual(auth.dh1_plaintext("u" * 64, "p" * 64), b"u" * 64 + b"p" * 64)
        with self.assertRaises(CodecError):
            auth.dh1_plaintext("u" * 65, "")

    def test_second_exchange_plaintext_layout(self):
        token = bytes(range(64))
        cases = [
            ("both absent", None, None, "00" "00"),
            ("user and password", "ab", "xyz", "04" "6162" "06" "78797a"),
            ("only the second field", None, "12", "00" "04" "3132"),
            ("a 64-byte token", None, token, "00" "8001" + token.hex()),
        ]
        for name, first, second, head in cases:
            with self.subTest(name):
                plain = auth.dh2_plaintext(first, second)
                self.assertEqual(plain, bytes.fromhex(head).ljust(128, b"\0"))
        self.assertEqual(len(auth.dh2_plaintext(b"u" * 100, b"p" * 100)), 256)

    def test_second_exchange_plaintext_parses_back_field_by_field(self):
        cases = [
            ("two fields and padding", "04" "6162" "02" "78" "0000", [b"ab", b"x"], None),
            ("zero lengths are absent", "00" "00", [None, None], None),
            ("a negative length", "03", [None, None], -4),
            ("the second field runs short", "02" "61" "08" "78", [b"a", None], -10),
            ("nothing at all", "", [None, None], -10),
        ]
        for name, plain, fields, code in cases:
            with self.subTest(name):
                got, error = auth.parse_dh2_plaintext(bytes.fromhex(plain))
                self.assertEqual(got, fields)
                self.assertEqual(None if error is None else error.code, code)

    def test_methods_carry_their_fields(self):
        token = b"t" * 64
        cases = [(0, (None, None)), (2, (None, None)), (3, (None, None)), (8, (None, None)),
                 (5, ("u", "pw")), (6, ("u", "pw")), (9, ("u", token))]
        for method, fields in cases:
            with self.subTest(method=method):
                self.assertEqual(auth.dh2_fields(method, "u", "pw", token), fields)

    def test_responses_decrypt_at_the_server_to_the_fields(self):
        rng = random.Random(3)
        challenge, exponent = server_challenge(rng)
        exchange = auth.Exchange(challenge)
        key = server_key(exponent, exchange.public)

        first = auth.dh1_response(exchange, "alice", "secret")
        wire = first.encode()
        self.assertEqual(len(wire), 256)
        self.assertEqual(wire[128:], exchange.public)
        plain = auth.ecb_decrypt(key, wire[:128])
        self.assertEqual((plain[:64].rstrip(b"\0"), plain[64:].rstrip(b"\0")), (b"alice", b"secret"))

        token = rng.randbytes(64)
        second = auth.dh2_response(exchange, None, token)
        body = r.DHResponse2.decode(second.encode()).body
        self.assertEqual(len(body), 256)
        ciphertext, public = auth.split_dh2_body(body)
        self.assertEqual(public, exchange.public)
        self.assertEqual(auth.parse_dh2_plaintext(auth.ecb_decrypt(key, ciphertext)), ([None, token], None))

    def test_only_whole_128_byte_bodies_split(self):
        for size in (0, 100, 129, 200, 255):
            with self.subTest(size=size):
                self.assertIsNone(auth.split_dh2_body(bytes(size)))
        self.assertEqual(auth.split_dh2_body(bytes(128)), (b"", bytes(128)))
        self.assertEqual(len(auth.split_dh2_body(bytes(384))[0]), 256)


if __name__ == "__main__":
    unittest.main()
