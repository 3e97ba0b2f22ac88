"""One table of channel messages, for round trips in both directions.

Each row names a channel, a message type, the message's field values (the
keyword arguments of the viewer's message class; fields a row leaves out
keep the class's defaults) and, where the bytes are fixed, the message's
bytes in hex (spaces only for reading). Rows are of three sorts:

- `result` 0 and `decode_only` false: encoding the fields gives exactly
  `hex`, and decoding `hex` gives the fields. A row without `hex` (a
  capability dictionary of several entries, whose order is the
  dictionary's) only promises that decoding the encoded fields gives them
  back.
- `decode_only`: `hex` is what a peer may send (keys left out, another
  kind or width); it decodes to the fields, which encode to other bytes.
- `result` negative: decoding `hex` fails with that code.

`python3 -m viewer.tests.message_table` prints the rows as JSON, one per
line, for drivers in other languages, with every field of each message
(defaults included): records become objects with their class under
"record", byte strings {"hex": ...}, singles {"f32": ...}.
"""

import json
import sys
from dataclasses import dataclass, field

from viewer.fields import Record
from viewer.media import Bitmap, MediaSample, MediaType, Rect, Size, WindowInfo, WindowList
from viewer.messages import Display, Mode, message_class
from viewer.tagged import F32


@dataclass
class Row:
    name: str
    channel: str
    type: int
    fields: dict = field(default_factory=dict)
    hex: str = None
    result: int = 0
    decode_only: bool = False

    @property
    def wire(self):
        return None if self.hex is None else bytes.fromhex(self.hex)


def _h(*pieces):
    return "".join(pieces).replace(" ", "")


# pieces used by several rows, in hex
F64_1_5, F64_2, F64_0_25, F64_60, F64_1 = ("000000000000f83f", "0000000000000040", "000000000000d03f",
                                           "0000000000004e40", "000000000000f03f")
F32_1_5, F32_0_25, F32_100_5, F32_2, F32_MINUS_1 = "0000c03f", "0000803e", "0000c942", "00000040", "000080bf"
RECT_HD = "0000 1000 20801e 30f010"            # 0, 0, 1920, 1080
RECT_ZERO = "0000 1000 2000 3000"
SIZE_HD, SIZE_720 = "00801e 10f010", "008014 10a00b"
SAMPLE_ABC = "0010 14" + F64_1_5 + " 3606616263"  # flags 8, time 1.5, bytes "abc"
MODE_HD = _h("0002 1c0c", SIZE_HD, "2c0c", SIZE_HD, "34", F64_1, "44", F64_60, "5040 6000")
DISPLAY_7 = _h("000e 1c14", RECT_HD, "2c14", RECT_HD, "3002 4c50", MODE_HD)
WINDOW = _h("0002 1004 2006 32", F32_1_5, "42", F32_0_25, "52", F32_100_5, "62", F32_2, "7000 8801 0261")
BITMAP_BGRA_2X1 = "0004 1002 2004 3610 0102030405060708"
BITMAP_565_2X2 = "0004 1004 2006 3610 0102030405060708"

RECT_HD_V = Rect(x=0, y=0, width=1920, height=1080)
SIZE_HD_V = Size(width=1920, height=1080)
MODE_HD_V = Mode(mode_id=1, physical_size=SIZE_HD_V, logical_size=SIZE_HD_V, scale=1.0, refresh_rate=60.0,
                 bits_per_pixel=32, interlaced=False)
PIXELS = bytes(range(1, 9))

CLIENT_INFO = dict(formats=[2], h264_max_width=1920, h264_max_height=1080, cursor_cache_size=8,
                   hevc_max_width=3840, hevc_max_height=2160)
START_VIDEO = dict(display_id=1, source_rect=RECT_HD_V, destination_size=Size(width=1280, height=720))

ROWS = [
    # ---- video
    Row("video client hello", "video", 0, dict(version=3), "0000 1006"),
    Row("video client hello without its version", "video", 0, hex="0000", result=-9),
    Row("server info, repeated lists", "video", 1,
        dict(version=3, formats=[2, 5, 1], features=[0, 2, 3, 4], accepted_types=[4, 5, 8, 12, 30]),
        "0002 1006 2004 200a 2002 3000 3004 3006 3008 4008 400a 4010 4018 403c"),
    Row("server info, empty lists", "video", 1, dict(version=3), "0002 1006"),
    Row("client info, every pair written", "video", 2, CLIENT_INFO,
        "0004 1004 2000 3000 40801e 50f010 7010 800100 900100 a001803c b001e021 c00100 d00100"),
    Row("client info without the optional pairs", "video", 2, dict(CLIENT_INFO, hevc_max_width=0, hevc_max_height=0),
        "0004 1004 2000 3000 40801e 50f010 7010", decode_only=True),
    Row("client info without its cursor cache size", "video", 2,
        hex="0004 1004 2000 3000 40801e 50f010", result=-9),
    Row("start video, every key", "video", 4,
        dict(START_VIDEO, video_mode=0, formats=[2, 5], h264_width=1280, h264_height=720,
             h264_max_macroblocks=3600),
        _h("0008 1002 2c14", RECT_HD, "3c0c", SIZE_720, "4000 5004 500a 6000 7000 80018014 9001a00b",
           "a00100 b00100 c00100 d00100 e001a038 f00100")),
    Row("start video with keys 1 to 3 only", "video", 4, START_VIDEO,
        _h("0008 1002 2c14", RECT_HD, "3c0c", SIZE_720), decode_only=True),
    Row("start video whose rectangle lacks its height", "video", 4,
        hex=_h("0008 1002 2c0e 0000 1000 20801e 3c0c", SIZE_720), result=-9),
    Row("start video whose key 6 group lacks key 7", "video", 4,
        hex=_h("0008 1002 2c14", RECT_HD, "3c0c", SIZE_720, "6000 80018014 9001a00b"), result=-9),
    Row("stop video", "video", 5, {}, "000a"),
    Row("display info without displays", "video", 3,
        dict(physical_bounds=Rect(), logical_bounds=Rect(), no_display_manager=1),
        _h("0006 1000 2c10", RECT_ZERO, "3c10", RECT_ZERO, "5002 6000")),
    Row("display info, one display with one mode", "video", 3,
        dict(main_display_id=7, physical_bounds=RECT_HD_V, logical_bounds=RECT_HD_V,
             displays=[Display(display_id=7, physical_rect=RECT_HD_V, logical_rect=RECT_HD_V, current_mode_id=1,
                               modes=[MODE_HD_V])]),
        _h("0006 100e 2c14", RECT_HD, "3c14", RECT_HD, "4c8c01", DISPLAY_7, "5000 6000")),
    Row("media type with two attributes", "video", 6,
        dict(subtype=414, media_type=MediaType(major=2, subtype=414, attributes={1: 1920, 2: 1080})),
        "000c 10bc06 2c1a 0004 10bc06 2c0c 10801e 20f010"),
    Row("media type without attributes", "video", 6,
        dict(subtype=414, media_type=MediaType(major=2, subtype=414)), "000c 10bc06 2c0e 000410bc062c00"),
    Row("frame data without statistics", "video", 7,
        dict(subtype=414, sample=MediaSample(flags=8, time=1.5, data=b"abc"), ack_requested=True),
        _h("000e 10bc06 2000 3c20", SAMPLE_ABC, "4002")),
    Row("frame data with statistics and quality", "video", 7,
        dict(subtype=414, sample=MediaSample(flags=0, data=b"", attachments={"latency": 1000}),
             capture_latency=1000, encode_time=300, quality=0.25, encoder_name="yvs", encoder_value=0,
             source_name="x11", total_latency=1300),
        _h("000e 10bc06 2000 3c24 0000 3600 4c18 080e6c6174656e6379 10d00f 4000",
           "50d00f 60d804 74", F64_0_25, "880106797673 900100 a80106783131 c001a814")),
    Row("frame data with statistics and bit rate", "video", 7,
        dict(sample=MediaSample(flags=0, data=b""), capture_latency=0, encode_time=0, encoder_value=0,
             bit_rate=500000, total_latency=0),
        "000e 1000 2000 3c08 0000 3600 4000 5000 6000 900100 b001c0843d c00100"),
    Row("frame data whose optional quality is cut off", "video", 7,
        hex=_h("000e 10bc06 2000 3c20", SAMPLE_ABC, "4002 74 0000"), result=-9),
    Row("frame data whose sample data is cut off", "video", 7,
        hex=_h("000e 10bc06 2000 3c1c 0010 14", F64_1_5, "3606 61 4002"), result=-1),
    Row("frame data whose sample lacks its time", "video", 7,
        hex="000e 10bc06 2000 3c08 0010 3600 4000", result=-9),
    Row("frame data whose sample carries a nested attachment", "video", 7,
        hex="000e 1000 2000 3c16 0000 3600 4c0a 080272 1c00 4000", result=-1),
    Row("frame ack", "video", 8, dict(value1=1.5, value2=2.0, value3=0.25),
        _h("0010 14", F64_1_5, "24", F64_2, "34", F64_0_25)),
    Row("video error -1 in a u32 field, no text", "video", 9, dict(code=-1), "0012 10feffffff1f"),
    Row("window list of one window", "video", 11,
        dict(window_list=WindowList(windows=[WindowInfo(first=1, second=2, third=3, x=1.5, y=0.25, width=100.5,
                                                        height=2.0, fourth=0, text="a")])),
        _h("0016 1c44 0c40", WINDOW)),
    Row("window list without windows", "video", 11, hex="0016 1c00", result=-1),
    Row("lock screen with text", "video", 12, dict(action=1, text="pw"), "0018 1002 28047077"),
    Row("lock screen without text", "video", 12, dict(action=0), "0018 1000"),
    Row("lock screen status", "video", 13, dict(locked=1, available=True), "001a 1002 2002"),
    Row("frame marker opens", "video", 14, dict(opens=True), "001c 1002"),
    Row("frame marker closes", "video", 14, dict(opens=False), "001c 1000"),
    Row("cursor location", "video", 15, dict(x=100.5, y=-1.0), _h("001e 12", F32_100_5, "22", F32_MINUS_1)),
    Row("cursor location whose y is cut off", "video", 15, hex=_h("001e 12", F32_100_5, "22 0000"), result=-9),
    Row("cursor location sent as doubles", "video", 15, dict(x=100.5, y=0.10000000149011612),
        "001e 14 0000000000205940 24 9a9999999999b93f", decode_only=True),
    Row("new cursor image, 32-bit, in slot 3 at scale 2", "video", 16,
        dict(image=Bitmap(width=2, height=1, format=2, pixels=PIXELS), hotspot_x=3, hotspot_y=4, cache_slot=3,
             scale=2.0),
        _h("0020 1c20", BITMAP_BGRA_2X1, "2006 3008 4006 54", F64_2)),
    Row("new cursor image, 16-bit, without a slot", "video", 16,
        dict(image=Bitmap(width=2, height=2, format=3, pixels=PIXELS)),
        _h("0020 1c20", BITMAP_565_2X2, "2000 3000 4001 54", F64_1)),
    Row("new cursor image without keys 4 and 5", "video", 16,
        dict(image=Bitmap(width=2, height=1, format=2, pixels=PIXELS), hotspot_x=3, hotspot_y=4),
        _h("0020 1c20", BITMAP_BGRA_2X1, "2006 3008"), decode_only=True),
    Row("new cursor image with more pixel bytes than rows", "video", 16,
        dict(image=Bitmap(width=1, height=1, format=0, pixels=PIXELS[:4])),
        _h("0020 1c20", "0002 1002 2000 3610 0102030405060708", "2000 3000"), decode_only=True),
    Row("16-bit bitmap one byte short", "video", 16,
        hex="0020 1c1e 0004 1004 2006 360e 01020304050607 2000 3000", result=-1),
    Row("32-bit bitmap one byte short", "video", 16,
        hex="0020 1c1e 0002 1004 2004 360e 01020304050607 2000 3000", result=-1),
    Row("bitmap of negative width", "video", 16, hex="0020 1c10 0001 1002 2000 3600 2000 3000", result=-1),
    Row("use cached cursor", "video", 17, dict(cache_slot=5), "0022 100a"),
    Row("cursor visibility", "video", 18, dict(visible=True), "0024 1002"),
    Row("state change", "video", 20, dict(resizable=True), "0028 1002"),
    Row("set screen size", "video", 21, dict(width=1280, height=720), "002a 108014 20a00b"),
    Row("reconnect token", "video", 22, dict(token=b"\x01\x02\x03"), "002c 1606010203"),
    Row("reconnect token cut off by the end of the message", "video", 22, hex="002c 160601", result=-1),
    Row("logon error -5 in a u32 field", "video", 23, dict(code=-5), "002e 10f6ffffff1f"),
    Row("set display mode", "video", 30, dict(display_id=1, mode_id=2, refresh_rate=60.0, size=SIZE_HD_V),
        _h("003c 1002 2004 34", F64_60, "4c0c", SIZE_HD)),
    Row("unknown video type 10", "video", 10, hex="0014", result=-1),
    # ---- input
    Row("input client caps", "input", 0, {}, "0000"),
    Row("input server caps", "input", 1,
        dict(flag=True, shortcuts=["a", "bc"], accepted_types=[2, 3, 4, 5, 14, 7, 9]),
        "0002 1002 280261 28046263 3004 3006 3008 300a 301c 300e 3012"),
    Row("input server caps without shortcuts", "input", 1, dict(flag=True, accepted_types=[2]), "0002 1002 3004"),
    Row("mouse", "input", 2, dict(time=1.5, x=100.5, y=0.25, buttons=5, value7=2.0),
        _h("0004 14", F64_1_5, "22", F32_100_5, "32", F32_0_25, "400a 5000 6200000000 72", F32_2)),
    Row("mouse position sent as doubles", "input", 2, dict(time=1.5, x=1.5, y=2.0, buttons=1),
        _h("0004 14", F64_1_5, "24", F64_1_5, "34", F64_2, "4002 5000 6200000000 7200000000"), decode_only=True),
    Row("mouse without its buttons", "input", 2,
        hex=_h("0004 14", F64_1_5, "22", F32_100_5, "32", F32_0_25, "5000 6200000000 7200000000"), result=-9),
    Row("keyboard with characters", "input", 3, dict(time=2.0, keysym=0xFF0D, characters="a", down=True),
        _h("0006 14", F64_2, "209afc07 380261 4002")),
    Row("keyboard whose characters are cut off", "input", 3, hex=_h("0006 14", F64_2, "209afc07 4002 380661"),
        result=-1),
    Row("keyboard without characters", "input", 3, dict(time=2.0, keysym=0xFF0D),
        _h("0006 14", F64_2, "209afc07 4000")),
    Row("unicode", "input", 4, dict(time=1.5, text="\u00e9\u20ac"), _h("0008 14", F64_1_5, "280ac3a9e282ac")),
    Row("wheel", "input", 5, dict(time=1.5, delta_x=-1.0, delta_y=2.0, x=100.5, y=0.25, flag=True),
        _h("000a 14", F64_1_5, "22", F32_MINUS_1, "32", F32_2, "42", F32_100_5, "52", F32_0_25, "6002")),
    Row("wheel without key 6", "input", 5, dict(time=1.5, delta_x=-1.0, delta_y=2.0, x=100.5, y=0.25),
        _h("000a 14", F64_1_5, "22", F32_MINUS_1, "32", F32_2, "42", F32_100_5, "52", F32_0_25), decode_only=True),
    Row("set display", "input", 7, dict(display_id=7), "000e 100e"),
    Row("input error -8 in a u32 field", "input", 8, dict(code=-8, text="Observe mode"),
        "0010 10f0ffffff1f 2818" + b"Observe mode".hex()),
    Row("input error code sent signed", "input", 8, dict(code=-8), "0010 100f", decode_only=True),
    Row("shortcut", "input", 9, dict(name="a"), "0012 180261"),
    Row("tablet point, mask 0", "input", 12,
        dict(x=1.5, y=0.25, time=2.0, device64=1, device6=2, device7=True, device8=3),
        _h("0018 12", F32_1_5, "22", F32_0_25, "34", F64_2, "4002 5000 6004 7002 800106")),
    Row("tablet point, mask 0x108", "input", 12,
        dict(mask=0x108, value9=1.5, value17=-1, value18=2, value19=-3),
        _h("0018 1200000000 2200000000 340000000000000000 4000 509004 6000 7000 800100 9401", F64_1_5,
           "900201 a00204 b00205")),
    Row("tablet point carrying key 9 without its mask bit", "input", 12, dict(value9=1.5),
        _h("0018 1200000000 2200000000 340000000000000000 4000 5000 6000 7000 800100 9401", F64_1_5),
        decode_only=True),
    Row("tablet proximity, mask 0x80", "input", 13, dict(flag=True, time=2.0, mask=0x80, x=1.5, y=0.25),
        _h("001a 1002 24", F64_2, "3000 408002 5000 62", F32_1_5, "72", F32_0_25)),
    Row("unknown input type 6", "input", 6, hex="000c", result=-1),
    # ---- clipboard
    Row("client caps, one entry", "clipboard", 0, dict(capabilities={"files": True}), "0000 180a66696c6573 2002"),
    Row("client caps, empty", "clipboard", 0, {}, "0000"),
    Row("server caps, the four names", "clipboard", 1,
        dict(capabilities={"autoSyncAvailable": True, "getSetAvailable": True, "supportsPromises": True,
                           "files": False})),
    Row("caps of every value kind", "clipboard", 1,
        dict(capabilities={"n": -2, "s": "x", "d": 0.5, "f": F32(1.5), "b": b"\x00"})),
    Row("caps with two values for one name", "clipboard", 0, hex="0000 180a66696c6573 2002 2002", result=-1),
    Row("caps with two names for one value", "clipboard", 0, hex="0000 180a66696c6573 18026e 2002", result=-1),
    Row("caps with a null value", "clipboard", 1, hex="0002 180a66696c6573 2a", result=-9),
    Row("promises of two types", "clipboard", 2, dict(transaction=1, items=[("text", b""), ("html", b"")]),
        "0004 1002 2c20 080874657874 1600 080868746d6c 1600"),
    Row("data, transaction 2**31", "clipboard", 4, dict(transaction=1 << 31, items=[("text", b"hi")]),
        "0008 108080808010 2c14 080874657874 16046869"),
    Row("data request without types", "clipboard", 3, dict(transaction=3), "0006 1006 2c00"),
    Row("items with two types and no data", "clipboard", 2,
        hex="0004 1002 2c18 080874657874 080868746d6c", result=-9),
    Row("items with two types and one data run", "clipboard", 4,
        hex="0008 1002 2c20 080874657874 080868746d6c 16046869", result=-9),
    # a data run after the last type belongs to no type
    Row("items with a type and two data runs", "clipboard", 4, dict(transaction=1, items=[("text", b"hi")]),
        "0008 1002 2c18 080874657874 16046869 1600", decode_only=True),
    Row("status", "clipboard", 5, dict(transaction=1, status=6), "000a 1002 200c"),
    Row("unknown clipboard type 6", "clipboard", 6, hex="000c", result=-1),
]


def _json_value(value):
    if isinstance(value, Record):
        out = {"record": type(value).__name__}
        out.update({name: _json_value(item) for name, item in value.values().items()})
        return out
    if isinstance(value, bytes):
        return {"hex": value.hex()}
    if isinstance(value, F32):
        return {"f32": float(value)}
    if isinstance(value, dict):
        return {str(key): _json_value(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_json_value(item) for item in value]
    return value


def row_json(row):
    """The row with every field of its message, defaults included."""
    fields = {} if row.result else message_class(row.channel, row.type)(**row.fields).values()
    return json.dumps({"name": row.name, "channel": row.channel, "type": row.type,
                       "fields": _json_value(fields), "hex": None if row.hex is None else row.wire.hex(),
                       "result": row.result, "decode_only": row.decode_only})


if __name__ == "__main__":
    for row in ROWS:
        print(row_json(row))
    sys.exit(0)
