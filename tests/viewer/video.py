"""The video channel: the viewer's side of the conversation, its picture of
the screen and of the cursor.

    viewer                                  agent
    ClientHello (0)                   ->
                                      <-    ServerInfo (1): version, formats,
                                            features, accepted types
    ClientInfo (2): formats, limits,  ->
    options, cursor-cache slots       <-    DisplayInfo (3)
    StartVideo (4)                    ->
                                      <-    NewCursorImage (16) or UseCachedCursor
                                            (17), CursorVisibility (18)
                                      <-    MediaType (6) before the first frame
                                            of each output type
                                      <-    per encoder output: FrameMarker 1 (14),
                                            FrameData (7), FrameMarker 0
    FrameAck (8) per tracked frame,   ->
    oldest first
                                      <-    CursorLocation (15), cursor images
    stop video (5)                    ->

Frames update a numpy screen buffer, (height, width, 3) RGB: YVS through
`viewer.yvs`, H.264 rewritten to Annex B (`viewer.h264`) and decoded by an
ffmpeg process that runs for the whole stream. A FrameAck carries no frame
identity: the agent takes each one for its oldest unacknowledged frame, so
the viewer acknowledges in arrival order, when its `AckPolicy` says so.

The client reads the channel on a thread of its own, so that decoding never
holds up the connection's reader; everything it learns is guarded by its
condition (`VideoClient.wait_for`).
"""

import subprocess
import threading
import time

import numpy as np

from . import h264, yvs
from . import messages as m
from .channel import Reassembler, frame
from .errors import CodecError
from .media import Rect, Size

FORMAT_YVS, FORMAT_H264, FORMAT_HEVC = 1, 2, 5
SUBTYPE_H264, SUBTYPE_AVCC, SUBTYPE_YVS, SUBTYPE_HEVC = 400, 410, 414, 418
ATTRIBUTE_WIDTH, ATTRIBUTE_HEIGHT = 1, 2
ATTRIBUTE_ANNEXB, ATTRIBUTE_AVCC = 16, 17
OPTION_NO_HW_H264, OPTION_NO_HW_HEVC, OPTION_PASSIVE = 2, 3, 4
MODE_SMOOTH, MODE_BEST = 0, 2
MINIMUM_QUALITY = 0.5          # the agent's floor of FrameData key 7
PROTOCOL_VERSION = 3


class AckPolicy:
    """When the viewer answers tracked frames. Each is acknowledged `delay`
    seconds after it came (0: at once), oldest first; while withheld nothing
    is, and a release lets the held ones fall due (none before its own
    delay). Times are the caller's clock, in seconds."""

    def __init__(self, delay=0.0, withheld=False):
        self.delay = delay
        self.withheld = withheld
        self.allowance = None       # acknowledgements left before withholding again; None: no limit
        self._pending = []          # arrival times of unacknowledged tracked frames

    @classmethod
    def at_once(cls):
        return cls()

    @classmethod
    def delayed(cls, seconds):
        return cls(delay=seconds)

    @classmethod
    def withholding(cls):
        return cls(withheld=True)

    @property
    def pending(self):
        return len(self._pending)

    def received(self, now):
        """A tracked frame came at `now`."""
        self._pending.append(now)

    def withhold(self):
        self.withheld = True
        self.allowance = None

    def release(self, delay=None, count=None):
        """Acknowledgements go out again (with a new `delay` when given); with
        `count`, only that many before the policy withholds again."""
        self.withheld = False
        self.allowance = count
        if delay is not None:
            self.delay = delay

    def next_due(self):
        """When the oldest pending frame falls due; None while nothing will."""
        if self.withheld or not self._pending:
            return None
        return self._pending[0] + self.delay

    def take_due(self, now):
        """The number of acknowledgements to send now; they leave the queue."""
        count = 0
        while not self.withheld and count < len(self._pending) and self._pending[count] + self.delay <= now:
            count += 1
            if self.allowance is not None and count == self.allowance:
                self.withheld, self.allowance = True, None
        del self._pending[:count]
        return count


def image_key(message):
    """What makes two cursor images the same for the cache: the hot spot,
    the size, the pixel format and the pixels."""
    image = message.image
    return (message.hotspot_x, message.hotspot_y, image.width, image.height, image.format, bytes(image.pixels))


class CursorCacheModel:
    """The agent's cursor cache as the viewer predicts it: `slots` slots; an
    image held is found (and becomes the most recently used), another one
    goes into the first empty slot, or else replaces the least recently
    used one. Slots are made as they are first used, so a viewer may
    announce any number of them."""

    def __init__(self, slots):
        if slots < 1:
            raise ValueError("a cache needs a slot")
        self.slots = slots
        self.keys = []              # per slot made so far
        self.stamps = []
        self.clock = 0

    def show(self, key):
        """("cached", slot) when the image is held, else ("new", slot)."""
        self.clock += 1
        if key in self.keys:
            slot = self.keys.index(key)
            self.stamps[slot] = self.clock
            return "cached", slot
        if len(self.keys) < self.slots:
            self.keys.append(key)
            self.stamps.append(self.clock)
            return "new", len(self.keys) - 1
        slot = self.stamps.index(min(self.stamps))
        self.keys[slot], self.stamps[slot] = key, self.clock
        return "new", slot


class CursorState:
    """The cursor as the agent describes it: the image shown, its position
    and visibility, the images kept per slot. With `predict` slots the
    agent's choices are checked against `CursorCacheModel`; a slot that does
    not fit (out of range, a UseCachedCursor of an empty slot, a choice the
    model did not predict) is a fault."""

    def __init__(self, slots=0):
        self.slots = slots
        self.kept = {}
        self.model = CursorCacheModel(slots) if slots >= 1 else None
        self.shown = None           # key of the image shown
        self.visible = None
        self.position = None
        self.events = []            # ("new", slot) and ("cached", slot), in order
        self.faults = []

    def take(self, message):
        if isinstance(message, m.VideoNewCursorImage):
            key, slot = image_key(message), message.cache_slot
            self.events.append(("new", slot))
            if slot >= 0:
                if slot >= self.slots:
                    self.faults.append(f"NewCursorImage in slot {slot} of a {self.slots}-slot cache")
                self.kept[slot] = key
            self._check(key, ("new", slot))
            self.shown = key
        elif isinstance(message, m.VideoUseCachedCursor):
            slot = message.cache_slot
            self.events.append(("cached", slot))
            if slot not in self.kept:
                self.faults.append(f"UseCachedCursor of slot {slot}, which holds no image")
                return
            self._check(self.kept[slot], ("cached", slot))
            self.shown = self.kept[slot]
        elif isinstance(message, m.VideoCursorVisibility):
            self.visible = message.visible
        elif isinstance(message, m.VideoCursorLocation):
            self.position = (message.x, message.y)

    def _check(self, key, got):
        if self.model is None:
            if got != ("new", -1):
                self.faults.append(f"{got} without a cache")
            return
        expected = self.model.show(key)
        if expected != got:
            self.faults.append(f"the agent chose {got} where the cache predicts {expected}")


class H264Stream:
    """One ffmpeg decoding an Annex B stream into RGB pictures of the given
    size, fed sample by sample; `pictures` holds what it gave so far."""

    def __init__(self, width, height, on_picture=None, ffmpeg="ffmpeg"):
        self.width, self.height = width, height
        self.on_picture = on_picture
        self.pictures = 0
        self.last = None
        self.proc = subprocess.Popen(
            [ffmpeg, "-hide_banner", "-loglevel", "error", "-probesize", "32", "-analyzeduration", "0",
             "-f", "h264", "-i", "pipe:", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24",
             "-s", f"{width}x{height}", "pipe:"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._errors = []
        self._threads = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=lambda: self._errors.append(self.proc.stderr.read()), daemon=True)]
        for thread in self._threads:
            thread.start()

    def _read(self):
        size = self.width * self.height * 3
        while True:
            data = self.proc.stdout.read(size)
            if len(data) < size:
                return
            picture = np.frombuffer(data, dtype=np.uint8).reshape(self.height, self.width, 3)
            self.pictures += 1
            self.last = picture
            if self.on_picture is not None:
                self.on_picture(picture)

    def feed(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self, timeout=120):
        """Ends the input and waits for every picture; ffmpeg's exit status
        and its messages."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        code = self.proc.wait(timeout)
        for thread in self._threads:
            thread.join(timeout)
        return code, b"".join(self._errors).decode(errors="replace").strip()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(60)


class _Decoding:
    """The decoder of the current media type."""

    def __init__(self, media_type, on_picture):
        attributes = media_type.attributes
        self.subtype = media_type.subtype
        self.width = int(attributes.get(ATTRIBUTE_WIDTH, 0))
        self.height = int(attributes.get(ATTRIBUTE_HEIGHT, 0))
        self.on_picture = on_picture
        self.yvs = self.h264 = None
        if self.subtype == SUBTYPE_YVS:
            self.yvs = yvs.Decoder(self.width, self.height) if self.width and self.height else yvs.Decoder()
        elif self.subtype in (SUBTYPE_H264, SUBTYPE_AVCC):
            extra = attributes.get(ATTRIBUTE_AVCC) or attributes.get(ATTRIBUTE_ANNEXB) or b""
            if not (self.width and self.height):
                raise CodecError(-1, "an H.264 media type without its size")
            self.writer = h264.AnnexBWriter(extra) if extra else None
            self.h264 = H264Stream(self.width, self.height, on_picture)
        else:
            raise CodecError(-1, f"no decoder for media subtype {self.subtype}")

    def decode(self, data):
        if self.yvs is not None:
            self.yvs.decode(data)
            self.on_picture(self.yvs.frame())
            return
        self.h264.feed(self._annexb(data))

    def _annexb(self, data):
        if self.writer is not None:
            try:
                return self.writer.sample(data)
            except h264.H264Error:
                if not (data.startswith(h264.START_CODE) or data.startswith(h264.SHORT_START_CODE)):
                    raise
        # already a byte stream
        return bytes(data)

    def finish(self):
        return self.h264.finish() if self.h264 is not None else (0, "")

    def kill(self):
        if self.h264 is not None:
            self.h264.kill()


class VideoClient:
    """The viewer's side of one video channel of a `session.Session`.

    Every message the agent sends is kept in `received` (with the clock's
    time of its arrival); the last ServerInfo and DisplayInfo, the frames
    (`frames`: every FrameData, `tracked`: those that asked for an
    acknowledgement), the cursor (`cursor`), the screen buffer (`screen`)
    and the faults found on the way (`faults`: broken marker runs, frames
    that do not decode, cursor slots that do not fit) follow from them."""

    def __init__(self, steps, channel, policy=None, clock=time.monotonic):
        self.steps = steps
        self.conn = steps.conn
        self.channel = channel
        self.policy = policy or AckPolicy()
        self.clock = clock
        self._cond = threading.Condition()
        self.received = []
        self.server_info = None
        self.display_info = None
        self.media_types = []
        self.frames = []
        self.tracked = 0
        self.acks_sent = 0
        self.cursor = CursorState()
        self.screen = None
        self.pictures = 0
        self.faults = []
        self._decoding = None
        self._marker_open = False
        self._reassembler = Reassembler()
        self._stopped = False
        self._thread = threading.Thread(target=self._run, name=f"video-{channel}", daemon=True)
        self._thread.start()

    # ------------------------------------------------------------ sending

    def send(self, message):
        self.steps.send_channel(self.channel, frame(message.encode()))

    def hello(self, version=PROTOCOL_VERSION):
        """ClientHello and the ServerInfo that answers it."""
        before = self.count(m.VideoServerInfo)
        self.send(m.VideoClientHello(version=version))
        self.wait_for(lambda: self.count(m.VideoServerInfo) > before, "the server info")
        return self.server_info

    def client_info(self, formats=(FORMAT_H264, FORMAT_YVS), cache_slots=0, options=(), h264_max=(1920, 1080),
                    wait=True):
        """ClientInfo; the DisplayInfo that answers it (when `wait`). The
        viewer's cursor model starts again with the new slot count."""
        before = self.count(m.VideoDisplayInfo)
        with self._cond:
            self.cursor = CursorState(cache_slots if cache_slots >= 1 else 0)
        self.send(m.VideoClientInfo(formats=list(formats), h264_max_width=h264_max[0], h264_max_height=h264_max[1],
                                    features=list(options), cursor_cache_size=cache_slots))
        if not wait:
            return None
        self.wait_for(lambda: self.count(m.VideoDisplayInfo) > before, "the display info")
        return self.display_info

    def start(self, width, height, display_id=0, source=None, mode=None, formats=(), h264_size=None):
        """StartVideo for a `width` x `height` picture of `source` (x, y,
        width, height; the whole display by default). `mode` 0 asks for
        H.264, None (absent) and other values for YVS; `h264_size` gives the
        request's own H.264 size (keys 8 and 9)."""
        source = source or (0, 0, width, height)
        fields = dict(display_id=display_id, source_rect=Rect(x=source[0], y=source[1], width=source[2],
                                                              height=source[3]),
                      destination_size=Size(width=width, height=height), formats=list(formats))
        if mode is not None:
            fields["video_mode"] = mode
        if h264_size is not None:
            fields.update(unused6=0, unused7=0, h264_width=h264_size[0], h264_height=h264_size[1])
        self.send(m.VideoStartVideo(**fields))

    def stop_video(self):
        self.send(m.VideoStopVideo())

    def release(self, delay=None, count=None):
        """Lets the withheld acknowledgements fall due (`count` of them, then
        the policy withholds again)."""
        with self._cond:
            self.policy.release(delay, count)
        self._wake()

    def withhold(self):
        with self._cond:
            self.policy.withhold()

    # ------------------------------------------------------------ what came

    def count(self, cls):
        with self._cond:
            return sum(1 for _at, message in self.received if isinstance(message, cls))

    def messages(self, cls=None):
        with self._cond:
            return [message for _at, message in self.received if cls is None or isinstance(message, cls)]

    def wait_for(self, predicate, what="a condition", timeout=None):
        """Waits, up to the session's timeout, until predicate() is true
        (called under the client's condition)."""
        timeout = self.steps.timeout if timeout is None else timeout
        with self._cond:
            if not self._cond.wait_for(predicate, timeout):
                raise TimeoutError(f"no {what} within {timeout} s on video channel {self.channel}"
                                   f" (faults: {self.faults})")

    def quiet_for(self, predicate, seconds):
        """True when predicate() stays false for `seconds`; False as soon as
        it holds."""
        with self._cond:
            return not self._cond.wait_for(predicate, seconds)

    def finish(self):
        """Stops reading and ends the decoder; (exit status, messages) of
        the H.264 decoder ((0, "") for YVS)."""
        with self._cond:
            self._stopped = True
        self._wake()
        self._thread.join(self.steps.timeout)
        decoding = self._decoding
        return decoding.finish() if decoding is not None else (0, "")

    def close(self):
        self.finish()
        if self._decoding is not None:
            self._decoding.kill()

    # ------------------------------------------------------------ reading

    def _wake(self):
        with self.conn._cond:
            self.conn._cond.notify_all()

    def _run(self):
        conn = self.conn
        while True:
            with conn._cond:
                def ready():
                    with self._cond:
                        if self._stopped:
                            return True
                        due = self.policy.next_due()
                    return conn.closed or bool(conn.channel_data.get(self.channel)) or (
                        due is not None and due <= self.clock())

                with self._cond:
                    due = self.policy.next_due()
                wait = None if due is None else max(0.0, due - self.clock())
                conn._cond.wait_for(ready, timeout=wait if wait is not None else 0.5)
                buffer = conn.channel_data.get(self.channel)
                data = bytes(buffer) if buffer else b""
                if buffer:
                    buffer.clear()     # only this client reads the channel: memory stays bounded
                closed = conn.closed
            with self._cond:
                if self._stopped:
                    return
            if data:
                self._take(data)
            self._acknowledge()
            if closed and not data:
                with self._cond:
                    self._stopped = True
                    self._cond.notify_all()
                return

    def _take(self, data):
        try:
            units = self._reassembler.feed(data)
        except CodecError as error:
            units = error.records
            self._fault(f"channel framing: {error}")
        for unit in units:
            try:
                message = m.decode("video", unit)
            except CodecError as error:
                self._fault(f"a message that does not decode: {error} ({unit[:16].hex()})")
                continue
            self._handle(message)

    def _fault(self, text):
        with self._cond:
            self.faults.append(text)
            self._cond.notify_all()

    def _handle(self, message):
        now = self.clock()
        # kept before a frame is decoded, so that what waits for it does not wait for the decoder
        with self._cond:
            self.received.append((now, message))
            if isinstance(message, m.VideoServerInfo):
                self.server_info = message
            elif isinstance(message, m.VideoDisplayInfo):
                self.display_info = message
            self._cond.notify_all()
        if isinstance(message, m.VideoMediaType):
            self._new_type(message.media_type)
        elif isinstance(message, m.VideoFrameData):
            self._frame(message, now)
        with self._cond:
            if isinstance(message, m.VideoFrameMarker):
                if message.opens == self._marker_open:
                    self.faults.append(f"FrameMarker {int(message.opens)} inside a run that is "
                                       f"{'open' if self._marker_open else 'closed'}")
                self._marker_open = message.opens
            elif isinstance(message, (m.VideoNewCursorImage, m.VideoUseCachedCursor, m.VideoCursorVisibility,
                                      m.VideoCursorLocation)):
                self.cursor.take(message)
                self.faults.extend(f"cursor: {fault}" for fault in self.cursor.faults)
                self.cursor.faults.clear()
            self._cond.notify_all()

    def _new_type(self, media_type):
        if self._decoding is not None:
            self._decoding.kill()
            self._decoding = None
        try:
            self._decoding = _Decoding(media_type, self._picture)
        except (CodecError, h264.H264Error) as error:
            self._fault(f"media type {media_type.subtype}: {error}")
        with self._cond:
            self.media_types.append(media_type)

    def _picture(self, picture):
        with self._cond:
            self.screen = picture
            self.pictures += 1
            self._cond.notify_all()

    def _frame(self, message, now):
        with self._cond:
            if not self._marker_open:
                self.faults.append("FrameData outside a FrameMarker run")
            self.frames.append(message)
            if message.ack_requested:
                self.tracked += 1
                self.policy.received(now)
        # what is due goes out before the frame is decoded: decoding takes the viewer's time, not the link's
        self._acknowledge()
        if self._decoding is None:
            self._fault("FrameData before any MediaType")
            return
        try:
            self._decoding.decode(message.sample.data)
        except (yvs.YVSError, h264.H264Error, OSError) as error:
            self._fault(f"frame {len(self.frames)} does not decode: {error}")

    def _acknowledge(self):
        with self._cond:
            count = self.policy.take_due(self.clock())
        for _ in range(count):
            now = self.clock()
            self.send(m.VideoFrameAck(value1=now, value2=0.0, value3=0.0))
        if count:
            with self._cond:
                self.acks_sent += count
                self._cond.notify_all()


def monitors(display_info):
    """(id, x, y, width, height) of every display, physical pixels."""
    return [(d.display_id, d.physical_rect.x, d.physical_rect.y, d.physical_rect.width, d.physical_rect.height)
            for d in display_info.displays]


def psnr(picture, reference):
    """PSNR in dB of two (H, W, 3) pictures; infinite when equal."""
    difference = picture.astype(np.int64) - reference.astype(np.int64)
    error = float(np.mean(difference * difference))
    return float("inf") if error == 0 else 10.0 * np.log10(255.0 ** 2 / error)


def png_bytes(rgb):
    return yvs.png_bytes(np.ascontiguousarray(rgb))
