import unittest

from viewer.errors import CodecError
from viewer.media import Bitmap, MediaSample, MediaType, WindowInfo, WindowList, bytes_per_pixel
from viewer.tagged import Decoder, Encoder, F32


def encoded(record):
    enc = Encoder()
    record.encode_into(enc)
    return enc.bytes()


def decode_error(record_class, wire):
    with unittest.TestCase().assertRaises(CodecError) as caught:
        record_class.decode_from(Decoder(bytes.fromhex(wire)))
    return caught.exception.code


class RecordVectorTest(unittest.TestCase):
    def test_wire_forms(self):
        rows = [
            ("video type 414 without attributes", MediaType(major=2, subtype=414), "000410bc062c00"),
            ("pcm type with three attributes", MediaType(major=1, subtype=1000, attributes={19: 2, 18: 48000, 20: 16}),
             "0002 10d00f 2c16 b00204 a00280ee05 c00220"),
            ("sample with a time", MediaSample(flags=8, time=1.5, data=b"abc"), "0010 14000000000000f83f 3606616263"),
            ("sample whose time travels without flag 8", MediaSample(flags=16, time=0.25, data=b""),
             "0020 14000000000000d03f 3600"),
            ("sample without a time", MediaSample(flags=0, data=b"a"), "0000 360261"),
            ("sample with two plain attachments", MediaSample(data=b"", attachments={"n": 7, "s": "t"}),
             "0000 3600 4c16 08026e 100e 280273 380274"),
            ("sample with an empty attachment dictionary", MediaSample(data=b"", attachments={}), "0000 3600 4c00"),
            ("window without text", WindowList(windows=[WindowInfo(first=0xFFFFFFFF, width=1.5)]),
             "0c40 00feffffff1f 1000 2000 3200000000 4200000000 520000c03f 6200000000 7000"),
        ]
        for name, value, wire in rows:
            with self.subTest(name):
                wire = wire.replace(" ", "")
                self.assertEqual(encoded(value).hex(), wire)
                self.assertEqual(type(value).decode_from(Decoder(bytes.fromhex(wire))), value)

    def test_time_of_a_sample_without_time_flags_reads_as_minus_one(self):
        sample = MediaSample.decode_from(Decoder(bytes.fromhex("0000 14000000000000f83f 3600".replace(" ", ""))))
        self.assertEqual(sample.time, -1.0)

    def test_attribute_values_of_every_plain_kind(self):
        media_type = MediaType(major=2, subtype=400, attributes={0: 30.0, 5: F32(0.5), 16: b"\x00\x00\x00\x01",
                                                                 23: "d", 1: -1})
        self.assertEqual(MediaType.decode_from(Decoder(encoded(media_type))), media_type)

    def test_failures(self):
        rows = [
            ("media type without its subtype", MediaType, "0004 2c00", -9),
            ("media type whose attribute is null", MediaType, "0004 10bc06 2c02 0a", -9),
            ("media type whose attribute is a nested record", MediaType, "0004 10bc06 2c04 0c00", -1),
            ("sample without bytes", MediaSample, "0000", -9),
            ("sample flagged with a time it lacks", MediaSample, "0010 3600", -9),
            ("sample whose attachment name lacks its value", MediaSample, "0000 3600 4c06 08026e", -9),
            ("window list without windows", WindowList, "", -1),
            ("window without its third value", WindowList, "0c04 0000 1000", -9),
        ]
        for name, record_class, wire, code in rows:
            with self.subTest(name):
                self.assertEqual(decode_error(record_class, wire.replace(" ", "")), code)
        with self.assertRaises(CodecError):
            encoded(WindowList())


class BitmapTest(unittest.TestCase):
    def test_bytes_per_pixel(self):
        self.assertEqual([bytes_per_pixel(f) for f in (0, 1, 2, 3, 4, 5, -1, 7, 9)], [4, 2, 4, 2, 4, 4, 4, 4, 4])

    def test_rows_by_format(self):
        rows = [
            ("RGB565 3 x 2 exactly", 3, 3, 2, 12, 12),
            ("RGB555 3 x 2 exactly", 1, 3, 2, 12, 12),
            ("RGBA32 3 x 2 exactly", 0, 3, 2, 24, 24),
            ("BGRA32 with spare bytes keeps its rows", 2, 1, 2, 9, 8),
            ("format never set, 4 bytes a pixel", 5, 1, 1, 4, 4),
            ("zero width", 0, 0, 5, 0, 0),
            ("zero height", 3, 5, 0, 3, 0),
        ]
        for name, pixel_format, width, height, given, kept in rows:
            with self.subTest(name):
                bitmap = Bitmap(width=width, height=height, format=pixel_format, pixels=bytes(range(given)))
                decoded = Bitmap.decode_from(Decoder(encoded(bitmap)))
                self.assertEqual(decoded.pixels, bytes(range(kept)))

    def test_refused_bitmaps(self):
        rows = [
            ("RGB565 one byte short", 3, 3, 2, 11),
            ("RGBA32 one byte short", 0, 3, 2, 23),
            ("16-bit rows read as 32-bit would be short", 0, 3, 2, 12),
            ("negative width", 0, -1, 2, 0),
            ("negative height", 0, 2, -1, 0),
            ("absurd size", 0, 1 << 30, 1 << 30, 4),
        ]
        for name, pixel_format, width, height, given in rows:
            with self.subTest(name):
                bitmap = Bitmap(width=width, height=height, format=pixel_format, pixels=bytes(given))
                with self.assertRaises(CodecError) as caught:
                    Bitmap.decode_from(Decoder(encoded(bitmap)))
                self.assertEqual(caught.exception.code, -1)
        self.assertEqual(decode_error(Bitmap, "0002 1002 2000"), -9)


if __name__ == "__main__":
    unittest.main()
