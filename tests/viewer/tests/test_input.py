"""The input client's senders: what each puts on the channel."""

import threading
import unittest

from viewer import channel
from viewer import input as i
from viewer import messages as m


class Steps:
    """Collects what the client sends; no connection behind it."""

    def __init__(self):
        self.conn = self
        self._cond = threading.Condition()
        self.channel_data = {}
        self.sent = bytearray()
        self.timeout = 1.0

    def send_channel(self, number, data):
        self.sent += data

    def messages(self):
        return [m.decode("input", unit) for unit in channel.Reassembler().feed(bytes(self.sent))]


class InputClientTest(unittest.TestCase):
    def setUp(self):
        self.steps = Steps()
        self.client = i.InputClient(self.steps, 2, clock=lambda: 5.0)

    def test_a_click_presses_and_releases_at_the_last_position_keeping_held_buttons(self):
        self.client.mouse(100, 200, buttons=i.button_mask([3]))
        self.client.click(9)
        sent = [(msg.x, msg.y, msg.buttons) for msg in self.steps.messages()]
        self.assertEqual(sent, [(100, 200, 0x04), (100, 200, 0x14), (100, 200, 0x04)])

    def test_button_masks(self):
        self.assertEqual(i.button_mask([1, 2, 3, 8, 9]), 0x1F)
        with self.assertRaises(ValueError):
            i.button_mask([4])

    def test_every_sender_writes_its_type(self):
        client = self.client
        for send in (client.client_caps, lambda: client.tap(0xFF0D), lambda: client.type_text("é"),
                     lambda: client.wheel(0, -72), lambda: client.set_display(1), lambda: client.shortcut("x"),
                     lambda: client.tablet_point(1, 2), lambda: client.tablet_proximity(True)):
            send()
        self.assertEqual([msg.TYPE for msg in self.steps.messages()], [0, 3, 3, 4, 5, 7, 9, 12, 13])
        key_down, key_up = self.steps.messages()[1:3]
        self.assertEqual((key_down.keysym, key_down.down, key_up.down), (0xFF0D, True, False))

    def test_answers_decode_as_they_come(self):
        self.steps.channel_data[2] = bytearray(
            channel.frame(m.InputError(code=-8, text="Observe mode").encode())
            + channel.frame(m.InputServerCaps(flag=True, accepted_types=[2]).encode()))
        self.assertEqual(self.client.errors(), [i.OBSERVE_MODE])
        self.assertEqual(self.client.answers()[1].accepted_types, [2])


if __name__ == "__main__":
    unittest.main()
