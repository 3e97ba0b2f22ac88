"""The message vocabularies of the video, input and clipboard channels.

Every message is one record of the tagged coding whose key 0 holds its type
as an unsigned byte; the classes below write the other keys in the order
they list them and read them by key. `decode(channel, data)` picks the class
by channel and type; `Message.encode()` gives a message's bytes.
"""

from .errors import CodecError, FAILED
from .fields import (BOOL, BOOL64, BYTES, CODE, DEFAULT, F32, F64, I8, I16, I32, I64, LIST, MASK,
                     OPTIONAL, STRING, U8, U16, U32, U64, Field, Kind, NestedKind, Record, group)
from .media import Bitmap, MediaSample, MediaType, Rect, Size, WindowList
from .tagged import Decoder, Encoder

CHANNELS = ("video", "input", "clipboard")


class Message(Record):
    CHANNEL = None
    TYPE = None
    NAME = None        # the agent's class name

    def encode(self):
        enc = Encoder()
        enc.uint(0, self.TYPE, 8)
        self.encode_into(enc)
        return enc.bytes()


_REGISTRY = {channel: {} for channel in CHANNELS}


def _message(channel, type_number, name, fields=None, mask_field=None, base=None):
    """A message class of a channel; the agent calls it `name`."""
    base = base or Message
    short = name.replace("VKP", "").replace("Message", "") if name.startswith("VKP") else "VideoStopVideo"
    cls = type(short, (base,), {"__module__": __name__, "__doc__": base.__doc__,
                                "CHANNEL": channel, "TYPE": type_number, "NAME": name})
    if fields is not None:
        cls.FIELDS = tuple(fields)
    if mask_field:
        cls.MASK_FIELD = mask_field
    _REGISTRY[channel][type_number] = cls
    return cls


def message_class(channel, type_number):
    try:
        return _REGISTRY[channel][type_number]
    except KeyError:
        raise CodecError(FAILED, f"unknown {channel} message {type_number}") from None


def message_classes(channel):
    return dict(_REGISTRY[channel])


def decode(channel, data):
    """The message of one channel payload; raises CodecError."""
    if channel not in _REGISTRY:
        raise ValueError(f"no channel {channel!r}")
    dec = Decoder(data)
    return message_class(channel, dec.uint(0, 0, 8)).decode_from(dec)


RECT, SIZE = NestedKind(Rect), NestedKind(Size)

# ---------------------------------------------------------------- video

_VIDEO = "VKPVideoMessage"


class Mode(Record):
    """One mode of a display."""
    FIELDS = (Field(0, "mode_id", U32), Field(1, "physical_size", SIZE), Field(2, "logical_size", SIZE),
              Field(3, "scale", F64), Field(4, "refresh_rate", F64, DEFAULT), Field(5, "bits_per_pixel", U32, DEFAULT),
              Field(6, "interlaced", BOOL, DEFAULT))


class Display(Record):
    FIELDS = (Field(0, "display_id", U32), Field(1, "physical_rect", RECT), Field(2, "logical_rect", RECT),
              Field(3, "current_mode_id", U32), Field(4, "modes", NestedKind(Mode), LIST))
VideoClientHello = _message("video", 0, _VIDEO + "ClientHello", [Field(1, "version", I64)])
VideoServerInfo = _message("video", 1, _VIDEO + "ServerInfo", [
    Field(1, "version", I64), Field(2, "formats", I64, LIST), Field(3, "features", I64, LIST),
    Field(4, "accepted_types", I64, LIST)])
VideoClientInfo = _message("video", 2, _VIDEO + "ClientInfo", [
    Field(1, "formats", I64, LIST), Field(2, "unused2", I32), Field(3, "unused3", I32),
    Field(4, "h264_max_width", I32), Field(5, "h264_max_height", I32), Field(6, "features", I64, LIST),
    Field(7, "cursor_cache_size", I64),
    *group(8, ("unused8", "unused9"), I32), *group(10, ("hevc_max_width", "hevc_max_height"), I32),
    *group(12, ("unused12", "unused13"), I32)])
VideoDisplayInfo = _message("video", 3, _VIDEO + "DisplayInfo", [
    Field(1, "main_display_id", U32), Field(2, "physical_bounds", RECT), Field(3, "logical_bounds", RECT),
    Field(4, "displays", NestedKind(Display), LIST), Field(5, "no_display_manager", U8),
    Field(6, "reserved", I8, DEFAULT)])
VideoStartVideo = _message("video", 4, _VIDEO + "StartVideo", [
    Field(1, "display_id", U32), Field(2, "source_rect", RECT), Field(3, "destination_size", SIZE),
    Field(4, "video_mode", I64, DEFAULT, default=-1), Field(5, "formats", I64, LIST),
    *group(6, ("unused6", "unused7", "h264_width", "h264_height"), I32),
    *group(10, ("unused10", "unused11", "hevc_width", "hevc_height"), I32),
    *group(14, ("h264_max_macroblocks", "hevc_max_macroblocks"), I32)])
VideoStopVideo = _message("video", 5, "stop video")
VideoMediaType = _message("video", 6, _VIDEO + "MediaType", [
    Field(1, "subtype", I64, DEFAULT), Field(2, "media_type", NestedKind(MediaType))])
VideoFrameData = _message("video", 7, _VIDEO + "FrameData", [
    Field(1, "subtype", U32, DEFAULT), Field(2, "reserved", U32, DEFAULT), Field(3, "sample", NestedKind(MediaSample)),
    Field(4, "ack_requested", BOOL), Field(5, "capture_latency", I64, OPTIONAL),
    Field(6, "encode_time", I64, OPTIONAL), Field(7, "quality", F64, OPTIONAL),
    Field(8, "encoder_name", STRING, OPTIONAL), Field(9, "encoder_value", I64, OPTIONAL),
    Field(10, "source_name", STRING, OPTIONAL), Field(11, "bit_rate", I64, OPTIONAL),
    Field(12, "total_latency", I64, OPTIONAL)])
VideoFrameAck = _message("video", 8, _VIDEO + "FrameAck", [
    Field(1, "value1", F64), Field(2, "value2", F64), Field(3, "value3", F64)])


_ERROR_FIELDS = (Field(1, "code", CODE), Field(2, "text", STRING, OPTIONAL))
VideoError = _message("video", 9, _VIDEO + "Error", _ERROR_FIELDS)
VideoWindowList = _message("video", 11, _VIDEO + "WindowList", [Field(1, "window_list", NestedKind(WindowList))])
VideoLockScreen = _message("video", 12, "VKPVideoLockScreen", [
    Field(1, "action", U8), Field(2, "text", STRING, OPTIONAL)])
VideoLockScreenStatus = _message("video", 13, "VKPVideoLockScreenStatus", [
    Field(1, "locked", U8), Field(2, "available", BOOL)])
VideoFrameMarker = _message("video", 14, _VIDEO + "FrameMarker", [Field(1, "opens", BOOL64)])
VideoCursorLocation = _message("video", 15, _VIDEO + "CursorLocation", [Field(1, "x", F32), Field(2, "y", F32)])
VideoNewCursorImage = _message("video", 16, _VIDEO + "NewCursorImage", [
    Field(1, "image", NestedKind(Bitmap)), Field(2, "hotspot_x", I32), Field(3, "hotspot_y", I32),
    Field(4, "cache_slot", I32, DEFAULT, default=-1), Field(5, "scale", F64, DEFAULT, default=1.0)])
VideoUseCachedCursor = _message("video", 17, _VIDEO + "UseCachedCursor", [Field(1, "cache_slot", I32)])
VideoCursorVisibility = _message("video", 18, _VIDEO + "CursorVisibility", [Field(1, "visible", BOOL)])
VideoStateChange = _message("video", 20, "VKPVideoStateChange", [Field(1, "resizable", BOOL)])
VideoSetScreenSize = _message("video", 21, "VKPVideoSetScreenSize", [Field(1, "width", I64), Field(2, "height", I64)])
VideoRDPReconnectToken = _message("video", 22, "VKPVideoRDPReconnectToken", [Field(1, "token", BYTES)])
VideoRDPLogonError = _message("video", 23, "VKPVideoRDPLogonError", [Field(1, "code", CODE)])
VideoSetDisplayMode = _message("video", 30, _VIDEO + "SetDisplayMode", [
    Field(1, "display_id", U32), Field(2, "mode_id", U32), Field(3, "refresh_rate", F64), Field(4, "size", SIZE)])


# ---------------------------------------------------------------- input

_INPUT = "VKPInputMessage"


InputClientCaps = _message("input", 0, _INPUT + "ClientCaps")
InputServerCaps = _message("input", 1, _INPUT + "ServerCaps", [
    Field(1, "flag", BOOL), Field(2, "shortcuts", STRING, LIST), Field(3, "accepted_types", I64, LIST)])
InputMouse = _message("input", 2, _INPUT + "Mouse", [
    Field(1, "time", F64), Field(2, "x", F32), Field(3, "y", F32), Field(4, "buttons", U32),
    Field(5, "flag", BOOL), Field(6, "value6", F32), Field(7, "value7", F32)])
InputKeyboard = _message("input", 3, _INPUT + "Keyboard", [
    Field(1, "time", F64), Field(2, "keysym", I32), Field(3, "characters", STRING, OPTIONAL),
    Field(4, "down", BOOL)])
InputUnicode = _message("input", 4, _INPUT + "Unicode", [Field(1, "time", F64), Field(2, "text", STRING)])
InputWheel = _message("input", 5, _INPUT + "Wheel", [
    Field(1, "time", F64), Field(2, "delta_x", F32), Field(3, "delta_y", F32), Field(4, "x", F32),
    Field(5, "y", F32), Field(6, "flag", BOOL, DEFAULT)])
InputSetDisplay = _message("input", 7, _INPUT + "SetDisplay", [Field(1, "display_id", U32)])
InputError = _message("input", 8, _INPUT + "Error", _ERROR_FIELDS)
InputShortcut = _message("input", 9, _INPUT + "Shortcut", [Field(1, "name", STRING)])


def _masked(key, name, kind, bit):
    return Field(key, name, kind, MASK, bit=bit)
InputTabletPoint = _message("input", 12, _INPUT + "TabletPoint", [
    Field(1, "x", F32), Field(2, "y", F32), Field(3, "time", F64), Field(4, "device64", U64),
    Field(5, "mask", U32), Field(6, "device6", U16), Field(7, "device7", BOOL), Field(8, "device8", U16),
    _masked(9, "value9", F64, 0x08), _masked(10, "value10", F64, 0x10), _masked(11, "value11", F64, 0x04),
    _masked(12, "value12", I16, 0x40), _masked(13, "value13", F64, 0x20),
    _masked(14, "value14", I32, 0x01), _masked(15, "value15", I32, 0x01), _masked(16, "value16", I32, 0x02),
    _masked(17, "value17", I16, 0x100), _masked(18, "value18", I16, 0x100), _masked(19, "value19", I16, 0x100)],
    mask_field="mask")
InputTabletProximity = _message("input", 13, _INPUT + "TabletProximity", [
    Field(1, "flag", BOOL), Field(2, "time", F64), Field(3, "device64", U64), Field(4, "mask", U32),
    Field(5, "device5", U16), _masked(6, "x", F32, 0x80), _masked(7, "y", F32, 0x80),
    _masked(8, "value8", I32, 0x01), _masked(9, "value9", I32, 0x01),
    _masked(10, "value10", F64, 0x08), _masked(11, "value11", F64, 0x08),
    *(_masked(key, f"value{key}", U16, 0x100) for key in range(12, 17)),
    _masked(17, "value17", U32, 0x100), _masked(18, "value18", U64, 0x100)],
    mask_field="mask")


# ---------------------------------------------------------------- clipboard

_CLIPBOARD = "VKPClipboardMessage"


def _paired(dec, first_key, second_key, what):
    count = dec.count(first_key)
    if dec.count(second_key) != count:
        raise CodecError(FAILED, f"{what}: {count} of key {first_key}, {dec.count(second_key)} of key {second_key}")
    return range(count)


class Capabilities(Kind):
    """A capability dictionary: each name under key 1, its value (written
    by type) under key 2 at the same occurrence."""

    @property
    def default(self):
        return {}

    def write(self, enc, key, value):
        for name, item in value.items():
            enc.string(1, name)
            enc.object(2, item)

    def read(self, dec, key, index):
        return {dec.string(1, i): dec.object(2, i) for i in _paired(dec, 1, 2, "capabilities")}


class ClipboardItems(Kind):
    """The clipboard: (type identifier, data) pairs in the clipboard's type
    order, types under key 0 and data under key 1 of a nested record; empty
    data is a promise. Reading goes by the types: a type without its data
    run is missing a field (-9); data runs beyond the last type belong to
    no type and are not read."""

    @property
    def default(self):
        return []

    def write(self, enc, key, value):
        child = Encoder()
        for type_name, data in value:
            child.string(0, type_name)
            child.bytes_field(1, data or b"")
        enc.nested(key, child)

    def read(self, dec, key, index):
        nested = dec.nested(key, index)
        return [(nested.string(0, i), nested.bytes_field(1, i)) for i in range(nested.count(0))]


class _CapabilitiesMessage(Message):
    """Its dictionary spans keys 1 and 2 (see `Capabilities`)."""

    FIELDS = (Field(1, "capabilities", Capabilities()),)
ClipboardClientCaps = _message("clipboard", 0, _CLIPBOARD + "ClientCaps", base=_CapabilitiesMessage)
ClipboardServerCaps = _message("clipboard", 1, _CLIPBOARD + "ServerCaps", base=_CapabilitiesMessage)


_TRANSACTION = (Field(1, "transaction", U32), Field(2, "items", ClipboardItems()))
ClipboardPromises = _message("clipboard", 2, _CLIPBOARD + "Promises", _TRANSACTION)
ClipboardDataRequest = _message("clipboard", 3, _CLIPBOARD + "DataRequest", _TRANSACTION)
ClipboardData = _message("clipboard", 4, _CLIPBOARD + "Data", _TRANSACTION)
ClipboardStatus = _message("clipboard", 5, _CLIPBOARD + "Status", [
    Field(1, "transaction", U32), Field(2, "status", U8)])
