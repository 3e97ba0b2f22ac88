"""The video client's models: the acknowledgement policy, the cursor cache
as the viewer predicts it, and the client's reading of a channel fed by a
stand-in."""

import threading
import unittest

from viewer import channel
from viewer import messages as m
from viewer import video as v
from viewer.media import Bitmap, MediaSample, MediaType


class AckPolicyTest(unittest.TestCase):
    def test_when_acknowledgements_fall_due(self):
        # (name, policy, arrival times, [(now, acknowledgements due then)], actions between by index)
        rows = [
            ("at once", v.AckPolicy.at_once(), [1.0, 1.5], [(1.0, 1), (1.4, 0), (1.5, 1)]),
            ("delayed, oldest first", v.AckPolicy.delayed(0.3), [1.0, 1.1, 2.0],
             [(1.29, 0), (1.3, 1), (1.41, 1), (2.29, 0), (2.31, 1)]),
            ("withheld", v.AckPolicy.withholding(), [1.0, 2.0], [(10.0, 0), (100.0, 0)]),
        ]
        for name, policy, arrivals, checks in rows:
            with self.subTest(name):
                got = []
                for now, _expected in checks:
                    for arrival in [a for a in arrivals if a <= now]:
                        policy.received(arrival)
                        arrivals.remove(arrival)
                    got.append((now, policy.take_due(now)))
                self.assertEqual(got, checks)

    def test_a_release_lets_the_held_frames_fall_due_in_order(self):
        policy = v.AckPolicy.withholding()
        for arrival in (1.0, 2.0, 3.0, 4.0):
            policy.received(arrival)
        self.assertIsNone(policy.next_due())
        self.assertEqual(policy.take_due(50.0), 0)
        policy.release(delay=0.5)
        self.assertEqual(policy.next_due(), 1.5)
        self.assertEqual(policy.take_due(50.0), 4)
        self.assertEqual(policy.pending, 0)
        policy.withhold()
        policy.received(60.0)
        self.assertEqual(policy.take_due(70.0), 0)
        self.assertEqual(policy.pending, 1)

    def test_a_counted_release_withholds_again(self):
        policy = v.AckPolicy.withholding()
        for arrival in (1.0, 2.0, 3.0):
            policy.received(arrival)
        policy.release(count=2)
        self.assertEqual(policy.take_due(5.0), 2)
        policy.received(6.0)
        self.assertEqual(policy.take_due(7.0), 0)
        self.assertEqual(policy.pending, 2)
        policy.release(count=1)
        self.assertEqual(policy.take_due(7.0), 1)
        self.assertIsNone(policy.next_due())


def cursor(pixel, hotspot=(1, 1)):
    image = Bitmap(width=2, height=1, format=2, pixels=bytes([pixel] * 8))
    return m.VideoNewCursorImage(image=image, hotspot_x=hotspot[0], hotspot_y=hotspot[1], scale=1.0)


class CursorCacheModelTest(unittest.TestCase):
    def test_two_slots_least_recently_used(self):
        model = v.CursorCacheModel(2)
        first, second, third = (v.image_key(cursor(pixel)) for pixel in (1, 2, 3))
        shown = [model.show(key) for key in (first, second, first, third, second)]
        # the third replaces the second, used longer ago than the first; the second then the first
        self.assertEqual(shown, [("new", 0), ("new", 1), ("cached", 0), ("new", 1), ("new", 0)])

    def test_the_same_pixels_with_another_hot_spot_are_another_image(self):
        model = v.CursorCacheModel(4)
        self.assertEqual(model.show(v.image_key(cursor(1, (1, 1)))), ("new", 0))
        self.assertEqual(model.show(v.image_key(cursor(1, (0, 1)))), ("new", 1))
        self.assertEqual(model.show(v.image_key(cursor(1, (1, 1)))), ("cached", 0))

    def test_a_huge_cache_hands_out_slots_in_order_without_making_them(self):
        model = v.CursorCacheModel(10 ** 9)
        self.assertEqual([model.show(v.image_key(cursor(p))) for p in range(3)], [("new", 0), ("new", 1), ("new", 2)])
        self.assertEqual(len(model.keys), 3)


class CursorStateTest(unittest.TestCase):
    def new(self, pixel, slot):
        message = cursor(pixel)
        message.cache_slot = slot
        return message

    def test_faults(self):
        # (name, slots, messages, faults expected)
        rows = [
            ("as predicted", 2, [self.new(1, 0), self.new(2, 1), m.VideoUseCachedCursor(cache_slot=0)], 0),
            ("a slot out of range", 2, [self.new(1, 2)], 2),       # out of range, and not the predicted 0
            ("an empty slot used", 2, [m.VideoUseCachedCursor(cache_slot=1)], 1),
            ("a slot the cache would not choose", 2, [self.new(1, 1)], 1),
            ("a held image sent again", 2, [self.new(1, 0), self.new(1, 1)], 1),
            ("a slot without a cache", 0, [self.new(1, 0)], 2),   # out of range, and not -1
            ("no cache", 0, [self.new(1, -1), self.new(1, -1)], 0),
        ]
        for name, slots, messages, faults in rows:
            with self.subTest(name):
                state = v.CursorState(slots)
                for message in messages:
                    state.take(message)
                self.assertEqual(len(state.faults), faults, state.faults)

    def test_the_shown_image_follows_the_slots(self):
        state = v.CursorState(2)
        state.take(self.new(1, 0))
        state.take(self.new(2, 1))
        state.take(m.VideoUseCachedCursor(cache_slot=0))
        self.assertEqual(state.shown, v.image_key(cursor(1)))
        state.take(m.VideoCursorVisibility(visible=False))
        state.take(m.VideoCursorLocation(x=3.5, y=4.0))
        self.assertEqual((state.visible, state.position), (False, (3.5, 4.0)))


class Steps:
    """A channel fed by the test; what the client sends is collected."""

    def __init__(self):
        self.conn = self
        self._cond = threading.Condition()
        self.channel_data = {}
        self.closed = False
        self.sent = bytearray()
        self.timeout = 10.0

    def feed(self, *messages):
        with self._cond:
            buffer = self.channel_data.setdefault(1, bytearray())
            for message in messages:
                buffer += channel.frame(message.encode())
            self._cond.notify_all()

    def send_channel(self, number, data):
        with self._cond:
            self.sent += data

    def messages(self):
        with self._cond:
            return [m.decode("video", unit) for unit in channel.Reassembler().feed(bytes(self.sent))]


# a YVS frame without regions: no tables, factor or reset, then the end record
EMPTY_YVS_FRAME = bytes([0b00010000])


def frame_data(tracked=True, data=EMPTY_YVS_FRAME):
    return m.VideoFrameData(subtype=v.SUBTYPE_YVS, sample=MediaSample(flags=0, data=data), ack_requested=tracked)


class VideoClientTest(unittest.TestCase):
    def setUp(self):
        self.steps = Steps()
        self.client = v.VideoClient(self.steps, 1)
        self.addCleanup(self.client.close)

    def yvs_type(self):
        return m.VideoMediaType(subtype=v.SUBTYPE_YVS, media_type=MediaType(major=2, subtype=v.SUBTYPE_YVS,
                                                                            attributes={1: 16, 2: 8}))

    def test_tracked_frames_are_acknowledged_and_painted(self):
        marker = m.VideoFrameMarker
        self.steps.feed(marker(opens=True), self.yvs_type(), frame_data(), marker(opens=False),
                        marker(opens=True), frame_data(tracked=False), marker(opens=False),
                        marker(opens=True), frame_data(), marker(opens=False))
        self.client.wait_for(lambda: self.client.acks_sent == 2 and self.client.pictures == 3, "two acks")
        self.assertEqual([type(message) for message in self.steps.messages()], [m.VideoFrameAck] * 2)
        self.assertEqual(self.client.screen.shape, (8, 16, 3))
        self.assertEqual(self.client.faults, [])

    def test_broken_runs_and_frames_are_faults(self):
        marker = m.VideoFrameMarker
        rows = [("a frame outside a run", [self.yvs_type(), frame_data()]),
                ("a run opened twice", [marker(opens=True), marker(opens=True)]),
                ("a frame before its media type", [marker(opens=True), frame_data(), marker(opens=False)]),
                ("a frame that does not decode", [self.yvs_type(), marker(opens=True),
                                                  frame_data(data=bytes([0b11100000])), marker(opens=False)])]
        for name, messages in rows:
            with self.subTest(name):
                steps = Steps()
                client = v.VideoClient(steps, 1)
                self.addCleanup(client.close)
                steps.feed(*messages)
                client.wait_for(lambda: len(client.received) == len(messages) and client.faults, "the fault")
                self.assertEqual(len(client.faults), 1, client.faults)


if __name__ == "__main__":
    unittest.main()
