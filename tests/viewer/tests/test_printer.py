"""The printer messages' bytes, written out by hand from the wire layout."""

import unittest

from viewer import printer as p
from viewer.errors import CodecError


def header(message_type, number):
    return bytes([message_type]) + number.to_bytes(4, "little", signed=True)


class PrinterMessageTest(unittest.TestCase):
    def test_agent_messages_decode(self):
        rows = [
            ("caps 3 and 5", header(1, 0) + bytes([4, 6, 10]), {"types": [3, 5]}),
            ("driver status -5", header(4, 1) + bytes([9]), {"status": -5}),
            ("install result 0", header(6, 2) + bytes([0]), {"result": 0}),
            ("create with format and title", header(10, 3) + bytes([6, 6]) + b"pdf" + bytes([4]) + b"ab",
             {"flags": 3, "format": "pdf", "title": "ab"}),
            ("create with a title only", header(10, 3) + bytes([4, 2]) + b"x", {"flags": 2, "format": None, "title": "x"}),
            ("create with empty strings", header(10, 3) + bytes([6, 0, 0]), {"flags": 3, "format": None, "title": None}),
            ("write", header(20, 4) + (7).to_bytes(4, "little") + bytes([0x80, 0x80, 0x20, 4]) + b"ab",
             {"job_id": 7, "offset": 262144, "data": b"ab"}),
            ("close", header(30, 5) + (7).to_bytes(4, "little"), {"job_id": 7}),
            ("error", header(100, 6) + (-3).to_bytes(4, "little", signed=True) + bytes([4]) + b"no",
             {"code": -3, "text": "no"}),
        ]
        for name, data, fields in rows:
            with self.subTest(name):
                message = p.decode(data)
                self.assertEqual((message.type, message.number), (data[0], int.from_bytes(data[1:5], "little")))
                self.assertEqual(message.fields, fields)

    def test_broken_agent_messages_fail(self):
        rows = [
            ("four bytes", header(1, 0)[:4], -10),
            ("a viewer's type", header(11, 0) + bytes(8), -1),
            ("caps count past the end", header(1, 0) + bytes([4, 6]), -10),
            ("chunk longer than the message", header(20, 0) + bytes(4) + bytes([0, 8]) + b"abc", -10),
            ("negative offset", header(20, 0) + bytes(4) + bytes([1, 0]), -4),
            ("title past the end", header(10, 0) + bytes([4, 20]) + b"abc", -10),
            ("title not UTF-8", header(10, 0) + bytes([4, 2, 0xff]), -1),
            ("error code cut", header(100, 0) + bytes(3), -10),
        ]
        for name, data, code in rows:
            with self.subTest(name):
                with self.assertRaises(CodecError) as caught:
                    p.decode(data)
                self.assertEqual(caught.exception.code, code)

    def test_viewer_messages_encode(self):
        self.assertEqual(p.encode(p.CREATE_JOB_REPLY, 3, p.create_reply_body(0, 9)),
                         header(11, 3) + bytes(4) + (9).to_bytes(4, "little"))
        self.assertEqual(p.printers_body([(1, "ab", b"\x01"), (2, None, None)]),
                         (2).to_bytes(4, "little") + (1).to_bytes(4, "little") + bytes([4]) + b"ab" + bytes([2, 1])
                         + (2).to_bytes(4, "little") + bytes([0, 0]))

    def test_job_chunks_must_follow_on(self):
        job = p.Job(1, None, "pdf", None)
        job.write(0, b"abc")
        with self.assertRaises(CodecError):
            job.write(2, b"x")


if __name__ == "__main__":
    unittest.main()
