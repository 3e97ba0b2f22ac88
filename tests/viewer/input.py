"""The input channel: the viewer's pointer, keyboard, text, wheel, shortcut
and tablet events, as messages of `viewer.messages` ("input").

    viewer                                  agent
    ClientCaps (0)                    ->
                                      <-    ServerCaps (1): flag, shortcut names,
                                            the message types it takes
    Mouse (2), Keyboard (3), Unicode (4),
    Wheel (5), SetDisplay (7),
    Shortcut (9), TabletPoint (12),
    TabletProximity (13)              ->    injected; nothing comes back, except
                                      <-    Error (8) -8 "Observe mode", one for
                                            each event refused while the session
                                            only observes

Positions are in the coordinates of the display chosen with SetDisplay
(display 0 until then); the agent converts them through the display
configuration the video channel reported.
"""

import time

from . import messages as m
from .channel import Reassembler, frame

# the button-mask bits of a Mouse message, by the window system's button
BUTTON_BITS = {1: 0x01, 2: 0x02, 3: 0x04, 8: 0x08, 9: 0x10}
OBSERVE_MODE = (-8, "Observe mode")


def button_mask(buttons):
    """The mask of window-system buttons held down (1, 2, 3, 8, 9)."""
    mask = 0
    for button in buttons:
        if button not in BUTTON_BITS:
            raise ValueError(f"no mask bit for button {button}")
        mask |= BUTTON_BITS[button]
    return mask


class InputClient:
    """The viewer's side of one input channel of a `session.Session`: a
    sender per message type and the agent's answers, decoded as they are
    asked for. The pointer's position and buttons are remembered, so that
    a click is two Mouse messages at the last position."""

    def __init__(self, steps, channel, clock=time.monotonic):
        self.steps = steps
        self.conn = steps.conn
        self.channel = channel
        self.clock = clock
        self.x = 0.0
        self.y = 0.0
        self.buttons = 0
        self._reassembler = Reassembler()
        self._consumed = 0
        self._answers = []

    # ------------------------------------------------------------ sending

    def send(self, message):
        self.send_raw(message.encode())

    def send_raw(self, data):
        """One message's bytes as given, framed."""
        self.steps.send_channel(self.channel, frame(data))

    def client_caps(self):
        self.send(m.InputClientCaps())

    def mouse(self, x=None, y=None, buttons=None, flag=False, value6=0.0, value7=0.0):
        """A Mouse message; position and buttons default to the last ones."""
        self.x = self.x if x is None else float(x)
        self.y = self.y if y is None else float(y)
        self.buttons = self.buttons if buttons is None else buttons
        self.send(m.InputMouse(time=self.clock(), x=float(self.x), y=float(self.y), buttons=self.buttons,
                               flag=flag, value6=float(value6), value7=float(value7)))

    def move(self, x, y):
        self.mouse(x, y)

    def click(self, button):
        """Press and release of a window-system button at the last position."""
        bit = button_mask([button])
        held = self.buttons
        self.mouse(buttons=held | bit)
        self.mouse(buttons=held & ~bit)

    def key(self, keysym, down):
        self.send(m.InputKeyboard(time=self.clock(), keysym=keysym, down=down))

    def tap(self, keysym):
        self.key(keysym, True)
        self.key(keysym, False)

    def type_text(self, text):
        self.send(m.InputUnicode(time=self.clock(), text=text))

    def wheel(self, delta_x, delta_y, x=None, y=None, flag=None):
        fields = dict(time=self.clock(), delta_x=float(delta_x), delta_y=float(delta_y),
                      x=float(self.x if x is None else x), y=float(self.y if y is None else y))
        if flag is not None:
            fields["flag"] = flag
        self.send(m.InputWheel(**fields))

    def set_display(self, display_id):
        self.send(m.InputSetDisplay(display_id=display_id))

    def shortcut(self, name):
        self.send(m.InputShortcut(name=name))

    def tablet_point(self, x, y, **fields):
        fields.setdefault("mask", 0)
        self.send(m.InputTabletPoint(x=float(x), y=float(y), time=self.clock(), **fields))

    def tablet_proximity(self, entering, **fields):
        fields.setdefault("mask", 0)
        self.send(m.InputTabletProximity(flag=entering, time=self.clock(), **fields))

    # ------------------------------------------------------------ answers

    def _units(self):
        # under the connection's condition; the answers are few and small
        return Reassembler().feed(bytes(self.conn.channel_data.get(self.channel, b"")))

    def answers(self):
        """Every message the agent sent so far, decoded; raises CodecError
        for one that does not decode."""
        with self.conn._cond:
            units = self._units()
        return [m.decode("input", unit) for unit in units]

    def wait_answers(self, count, what=None):
        """Waits until `count` answers have come; all of them."""
        self.conn.wait_for(lambda _conn: len(self._units()) >= count, timeout=self.steps.timeout,
                           what=what or f"{count} input answers")
        return self.answers()

    def server_caps(self):
        """ClientCaps, and the ServerCaps that answers it (answers that come
        before it, errors of earlier events, are left in `answers`)."""
        def caps():
            return [unit for unit in self._units() if m.decode("input", unit).TYPE == m.InputServerCaps.TYPE]

        with self.conn._cond:
            before = len(caps())
        self.client_caps()
        self.conn.wait_for(lambda _conn: len(caps()) > before, timeout=self.steps.timeout, what="the server caps")
        with self.conn._cond:
            return m.decode("input", caps()[before])

    def errors(self):
        return [(answer.code, answer.text) for answer in self.answers() if isinstance(answer, m.InputError)]
