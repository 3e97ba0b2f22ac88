import plistlib
import unittest

from viewer import records as r
from viewer.errors import CodecError
from viewer.records import Command, decode_command
from viewer.transport_test import sample_commands

GREETING = b"VKP001.004.000\0"


class VectorTest(unittest.TestCase):
    def test_wire_forms(self):
        rows = [
            ("greeting 1.4.0", r.Hello(1, 4, 0), GREETING.hex()),
            ("error: zigzag code, length 23, text", r.Error(-10102, "Authentication required"),
             "eb9d01" "2e" + b"Authentication required".hex()),
            ("open channel 3, no parameters", r.OpenChannel(3, b""), "0600"),
            ("open channel 3 INPUT", r.OpenChannel(3, b"INPUT"), "060a" + b"INPUT".hex()),
            ("close channel 3", r.CloseChannel(3), "06"),
            ("auth result -8 with text no", r.AuthResult(-8, None, "no"), "f8ffffff" "00" "01" "04" "6e6f"),
            ("start relay", r.StartRelay(1, 0, 5900), "0100" "0c17"),
            ("relay answer", r.RelayAnswer(-1, 1), "ffffffff01"),
            ("encryption answer", r.EncryptionAnswer(-1), "ffffffff00"),
            ("dispatcher answer", r.DispatcherAnswer(0), "00000000"),
            ("intent remote control", r.Intent(bytes([101])), "0265"),
            ("auth methods", r.AuthMethods(bytes([2, 1])), "040201"),
            ("DH challenge", r.DHChallenge(2, b"\xff\xfb", b"\x00\x07"), "0200" "0200" "fffb" "0007"),
            ("network info", r.NetworkInfo(1, 20000), "01000000" "c0b802"),
            ("select answer", r.SelectAnswer(-10131), "a59e01"),
            ("server info", r.ServerInfo("L", "1", [], list(r.SERVER_COMMANDS)),
             "024c" "0231" "00" "0c" "646854586a" "7c"),
            ("client info, absent strings", r.ClientInfo(), "00" "00" "00" "00" "00"),
        ]
        for name, record, wire in rows:
            with self.subTest(name):
                self.assertEqual(record.encode().hex(), wire)
                self.assertEqual(type(record).decode(bytes.fromhex(wire)), record)

    def test_dh_public_value_is_padded_to_the_key_length(self):
        wire = r.DHChallenge(5, bytes.fromhex("c0ffee"), b"\x01").encode()
        self.assertEqual(wire.hex(), "0500" "0300" "c0ffee" "000001")
        with self.assertRaises(CodecError):
            r.DHChallenge(5, b"\x01", b"\x01\x02").encode()

    def test_auth_result_sizes(self):
        with_token = r.AuthResult(0, bytes(range(64)), None)
        self.assertEqual(len(with_token.encode()), 70)
        self.assertEqual(len(r.AuthResult(-8, None, "no").encode()), 9)

    def test_auth_result_reads_text_flag_only_while_bytes_remain(self):
        rows = [
            ("ends after the token flag", "00000000" "00", r.AuthResult(0, None, None)),
            ("ends after the token", "00000000" "01" + "ab" * 64, r.AuthResult(0, b"\xab" * 64, None)),
            ("text flag 0", "00000000" "00" "00", r.AuthResult(0, None, None)),
        ]
        for name, wire, record in rows:
            with self.subTest(name):
                self.assertEqual(r.AuthResult.decode(bytes.fromhex(wire)), record)

    def test_greetings(self):
        rows = [
            ("1.4.0", GREETING, (1, 4, 0)),
            ("other numbers", b"VKP012.345.678\0", (12, 345, 678)),
            ("short numbers, zero padded", b"VKP1.4.0\0\0\0\0\0\0\0", (1, 4, 0)),
            ("last byte not zero", b"VKP001.004.0000", (1, 4, 0)),
            ("without the zero byte", GREETING[:-1], -1),
            ("sixteen bytes", GREETING + b"\0", -1),
            ("wrong prefix", b"VKQ001.004.000\0", -1),
            ("not numbers", b"VKP001.00x.000\0", -1),
            ("two numbers", b"VKP001.004\0\0\0\0\0", -1),
            ("sign", b"VKP+01.004.000\0", -1),
        ]
        for name, payload, expected in rows:
            with self.subTest(name):
                if isinstance(expected, tuple):
                    hello = r.Hello.decode(payload)
                    self.assertEqual((hello.major, hello.minor, hello.patch), expected)
                else:
                    with self.assertRaises(CodecError) as caught:
                        r.Hello.decode(payload)
                    self.assertEqual(caught.exception.code, expected)
        with self.assertRaises(CodecError):
            r.Hello(1000, 0, 0).encode()

    def test_client_info_with_only_two_strings(self):
        info = r.ClientInfo.decode(bytes.fromhex("024c" "0231"))
        self.assertEqual(info, r.ClientInfo("L", "1", [], None, []))
        # and ending after each later field
        full = r.ClientInfo("L", "1", [3], "x", [50]).encode()
        self.assertEqual(r.ClientInfo.decode(full[:6]).options, [3])
        self.assertEqual(r.ClientInfo.decode(full[:8]).extra, "x")
        self.assertEqual(r.ServerInfo.decode(bytes.fromhex("024c" "0231")).commands, [])

    def test_session_list_through_plistlib(self):
        empty = r.SessionList(None).encode()
        # the payload is a bytes field holding a binary property list
        self.assertEqual(plistlib.loads(r.Reader(empty).bytes_()), {"sessions": []})
        self.assertTrue(r.Reader(empty).bytes_().startswith(b"bplist00"))
        self.assertEqual(r.SessionList.decode(empty).sessions, [])
        sessions = [{"sessionID": "7", "isConsole": True}, {"sessionID": "9", "isConsole": False}]
        self.assertEqual(r.SessionList.decode(r.SessionList(sessions).encode()).sessions, sessions)

    def test_session_list_that_is_not_a_dictionary_of_an_array(self):
        rows = [
            ("not a property list", b"not a plist"),
            ("an XML property list", plistlib.dumps({"sessions": []})),
            ("an array at the root", plistlib.dumps([1], fmt=plistlib.FMT_BINARY)),
            ("sessions not an array", plistlib.dumps({"sessions": 3}, fmt=plistlib.FMT_BINARY)),
            ("no sessions key", plistlib.dumps({"other": []}, fmt=plistlib.FMT_BINARY)),
        ]
        for name, body in rows:
            with self.subTest(name):
                payload = r.Writer()
                payload.bytes_(body)
                self.assertIsNone(r.SessionList.decode(bytes(payload.out)).sessions)


class RoundTripTest(unittest.TestCase):
    def test_every_command_round_trips(self):
        for framing in ("fixed", "varint"):
            for command, record in sample_commands(framing):
                with self.subTest(framing=framing, command=command):
                    payload = b"" if record is None else record.encode()
                    self.assertEqual(decode_command(command, payload), record)
        covered = {command for command, _ in sample_commands("fixed")}
        self.assertEqual(covered, set(r.ALL_COMMANDS))

    def test_every_truncation_fails_with_a_code_or_decodes_an_optional_tail(self):
        for command, record in sample_commands("fixed"):
            if record is None:
                continue
            payload = record.encode()
            for cut in range(len(payload)):
                with self.subTest(command=command, cut=cut):
                    try:
                        decode_command(command, payload[:cut])
                    except CodecError as error:
                        self.assertIn(error.code, (-10, -1, -4))
                    else:
                        self.assertIn(command, (Command.AUTH_RESULT, Command.CLIENT_INFO,
                                                Command.SERVER_INFO, Command.SELECT_SESSION,
                                                Command.ERROR))


class DecodeFailureTest(unittest.TestCase):
    ROWS = [
        # (name, record class, payload hex, code or expected record)
        ("fixed field past the end", r.StartRelay, "0100" "0c", -10),
        ("i32 past the end", r.RelayAnswer, "ffffff", -10),
        ("empty u8 record", r.AuthChoice, "", -10),
        ("bytes with a negative count", r.Intent, "01", -4),
        ("bytes body past the end", r.AuthMethods, "0601", -10),
        ("string with a negative count is absent", r.SelectSession, "01", r.SelectSession(None)),
        ("string with count 0 is absent", r.Error, "0000", r.Error(0, None)),
        ("string body past the end", r.Error, "00" "06" "6162", -10),
        ("string not UTF-8", r.SelectSession, "02ff", -1),
        ("count varint missing", r.OpenChannel, "06", -10),
        ("varint list with a negative count", r.ServerInfo, "00" "00" "01", -4),
        ("varint list past the end", r.ServerInfo, "00" "00" "0a" "02", -10),
        ("varint list count far past the end", r.ClientInfo, "00" "00" "feffffffffffffffff01", -10),
        ("token flag without the token", r.AuthResult, "00000000" "01" "00", -10),
        ("text flag without the text", r.AuthResult, "00000000" "00" "01", -10),
        ("DH challenge prime past the end", r.DHChallenge, "0200" "0400" "ffff", -10),
        ("DH response short", r.DHResponse, "00" * 255, -10),
        ("DH response long: the rest is left alone", r.DHResponse, "00" * 128 + "01" * 128 + "02" * 44,
         r.DHResponse(bytes(128), b"\x01" * 128)),
        ("DH response 2 body over 65535", r.DHResponse2, "808008" + "00" * 65536, -4),
        ("DH response 2 negative count", r.DHResponse2, "03", -4),
        ("session list without its bytes field", r.SessionList, "", -10),
        ("bad varint in a record", r.Disconnect, "ff" * 10, -4),
    ]

    def test_rows(self):
        for name, cls, wire, expected in self.ROWS:
            with self.subTest(name):
                if isinstance(expected, int):
                    with self.assertRaises(CodecError) as caught:
                        cls.decode(bytes.fromhex(wire))
                    self.assertEqual(caught.exception.code, expected)
                else:
                    self.assertEqual(cls.decode(bytes.fromhex(wire)), expected)

    def test_encoders_refuse_what_the_wire_cannot_hold(self):
        rows = [
            ("token of 63 bytes", r.AuthResult(0, bytes(63))),
            ("u8 over 255", r.AuthChoice(256)),
            ("u16 negative", r.StartRelay(0, 0, -1)),
            ("i32 over 2^31", r.DispatcherAnswer(1 << 31)),
            ("DH response half of 127 bytes", r.DHResponse(bytes(127), bytes(128))),
            ("varint past 64 bits", r.Disconnect(1 << 63)),
        ]
        for name, record in rows:
            with self.subTest(name):
                with self.assertRaises(CodecError) as caught:
                    record.encode()
                self.assertEqual(caught.exception.code, -4)

    def test_dh_response2_limits_both_ways(self):
        body = bytes(65535)
        self.assertEqual(r.DHResponse2.decode(r.DHResponse2(body).encode()).body, body)
        with self.assertRaises(CodecError) as caught:
            r.DHResponse2(bytes(65536)).encode()
        self.assertEqual(caught.exception.code, -4)

    def test_the_common_base_codes_nothing(self):
        for operation in (lambda: r.Record().encode(), lambda: r.Record.decode(b"")):
            with self.assertRaises(CodecError) as caught:
                operation()
            self.assertEqual(caught.exception.code, -7)

    def test_commands_without_payload(self):
        for command in r.NO_PAYLOAD:
            self.assertIsNone(decode_command(command, b""))
        with self.assertRaises(CodecError):
            decode_command(Command.PING, b"\0")
        with self.assertRaises(CodecError):
            decode_command(99, b"")


if __name__ == "__main__":
    unittest.main()
