"""Integration test: the video channel through the protocol-server test
host (mode 2, in process) inside the session of a private Xvfb
(1280 x 720, depth 24).

The root window is painted with ImageMagick's plasma (`convert -seed N
plasma:` shown by `display -window root`), and `xwd -root` is the truth the
decoded screen is compared with. The cursor is changed with `xsetroot
-cursor_name`. Every case starts its own Xvfb and host and waits for what it
needs (a message, a picture above the floor) within a bound, never for a
fixed time, except where it checks that nothing more comes.

The host's path comes from VKP_SERVER_TEST_HOST; without it the test is
skipped, unless CI is set.
"""

import os
import re
import shutil
import struct
import subprocess
import threading
import unittest

import numpy as np

from viewer import h264
from viewer import video as v
from viewer import messages as m
from viewer.tests import integration_input as input_tests
from viewer.tests.host_session import TestHost, start_x_session
from viewer.tests.peer_process import PeerProcess, program_from_environment
from viewer.tests.test_relay_command import start_xvfb

WIDTH, HEIGHT = 1280, 720
CONVERT, DISPLAY_PROGRAM = "/usr/bin/convert", "/usr/bin/display"     # ImageMagick's own, by path
# YVS at the starting quality (0.5) on plasma, smooth natural content, keeps well above 30 dB: JPEG-like
# coding at that quality gives about 35 dB on such pictures. 30 dB leaves room for the encoder's
# quality choices while a wrong colour conversion, a shifted tile or a stale region falls far below it.
YVS_FLOOR = 30.0
# The H.264 encoder at the same quality on the same content: its picture is no worse than YVS's.
H264_FLOOR = 30.0
MONITOR = re.compile(r"^\s*(\d+): \S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", re.M)


def xwd_root(env):
    """The root window as (H, W, 3) RGB, read from `xwd -root`'s file."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True, capture_output=True,
                          timeout=60).stdout
    fields = struct.unpack(">25I", data[:100])
    header_size, version, _format, _depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    if version != 7 or bits_per_pixel != 32:
        raise AssertionError(f"an xwd file of version {version}, {bits_per_pixel} bits per pixel")
    start = header_size + 12 * colours
    rows = np.frombuffer(data, dtype="<u4" if byte_order == 0 else ">u4", count=height * bytes_per_line // 4,
                         offset=start).reshape(height, bytes_per_line // 4)[:, :width]
    channels = []
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        channels.append(((rows & mask) >> shift).astype(np.uint8))
    return np.stack(channels, axis=-1)


def xrandr_monitors(env):
    out = subprocess.run(["xrandr", "--listmonitors"], env=env, check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return [(int(n), int(x), int(y), int(w), int(h)) for n, w, h, x, y in MONITOR.findall(out)]


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwd") and shutil.which("xrandr")
                     and shutil.which("xsetroot") and os.path.exists(CONVERT) and os.path.exists(DISPLAY_PROGRAM)
                     and shutil.which("ffmpeg"),
                     "Xvfb, x11-apps, x11-xserver-utils, imagemagick and ffmpeg are needed")
class VideoTest(unittest.TestCase):
    SCREEN = (WIDTH, HEIGHT)

    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_SERVER_TEST_HOST", "VKPServerTestHost")

    def setUp(self):
        start_x_session(self, "wt-view4-video-")

    def start_display(self):
        return start_xvfb(self, "%dx%d" % self.SCREEN)

    def host(self, *args):
        return TestHost(self, self.dir, *args, env=self.env)

    def video(self, policy=None, host=None):
        """A video client on channel 1 of a new session."""
        steps = (host or self.host()).session()
        self.assertEqual(steps.open_channel(1, "VIDEO"), 0)
        client = v.VideoClient(steps, 1, policy)
        self.addCleanup(client.close)
        return client

    def yvs_video(self, policy=None, host=None, cache_slots=0, options=(), size=None, changing=False):
        """A client that asked for YVS video of the whole screen (or `size`), the screen kept changing
        from before the handshake on when `changing`."""
        client = self.video(policy, host)
        if changing:
            self.keep_changing()
        client.hello()
        client.client_info(formats=[v.FORMAT_YVS], cache_slots=cache_slots, options=options)
        client.start(*(size or self.SCREEN))
        return client

    def keep_changing(self):
        """The root's colour changes every 0.1 s until the test ends."""
        stop = threading.Event()
        self.addCleanup(stop.set)

        def change_screen():
            colour = 0
            while not stop.is_set():
                colour += 1
                subprocess.run(["xsetroot", "-solid", f"#{(colour * 40) % 256:02x}{(colour * 90) % 256:02x}40"],
                               env=self.env, timeout=60)
                stop.wait(0.1)

        threading.Thread(target=change_screen, daemon=True).start()

    def paint(self, seed):
        """The root shows plasma of `seed`; the picture as xwd reads it."""
        path = os.path.join(self.dir, f"plasma-{seed}.png")
        subprocess.run([CONVERT, "-seed", str(seed), "-size", f"{WIDTH}x{HEIGHT}", "plasma:", path],
                       check=True, timeout=120)
        # display sets the root's background and ends with status 1 all the same, so the picture itself is
        # the check; its colour conversion leaves a component off by one here and there
        subprocess.run([DISPLAY_PROGRAM, "-window", "root", path], env=self.env, timeout=120)
        painted = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], check=True, capture_output=True,
                                 timeout=120).stdout
        shown = xwd_root(self.env)
        difference = np.abs(shown.astype(np.int16) - np.frombuffer(painted, np.uint8).reshape(shown.shape))
        self.assertLessEqual(int(difference.max()), 2, "the root does not show the plasma")
        return shown

    def wait_picture(self, client, reference, floor, what):
        """Waits until the screen buffer matches `reference` above `floor`."""
        best = []

        def matches():
            if client.screen is None or client.screen.shape != reference.shape:
                return False
            best.append(v.psnr(client.screen, reference))
            return best[-1] >= floor

        try:
            client.wait_for(matches, what)
        except TimeoutError:
            self.fail(f"{what}: the picture stayed at {max(best, default=None)} dB, below {floor} "
                      f"(faults: {client.faults})")
        return best[-1]


class HandshakeTest(VideoTest):
    def test_server_info_and_display_info(self):
        client = self.video()
        info = client.hello()
        self.assertEqual(info.version, 3)
        self.assertEqual(info.formats, [v.FORMAT_H264, v.FORMAT_YVS])
        # 0 (hardware H.264) comes first when the machine has such an encoder; none here has.
        self.assertIn(info.features, ([2, 3, 4], [0, 2, 3, 4]))
        self.assertEqual(info.accepted_types, [4, 5, 8, 12, 30])
        displays = client.client_info()
        self.assertEqual(v.monitors(displays), xrandr_monitors(self.env))
        self.assertEqual(displays.main_display_id, 0)
        self.assertEqual(displays.no_display_manager, 0)
        bounds = displays.physical_bounds
        self.assertEqual((bounds.x, bounds.y, bounds.width, bounds.height), (0, 0, WIDTH, HEIGHT))
        self.assertEqual(client.faults, [])


class PictureTest(VideoTest):
    def test_yvs_pictures_follow_the_screen(self):
        client = self.yvs_video()
        client.wait_for(lambda: client.pictures >= 1, "the first picture")
        self.wait_picture(client, self.paint(1), YVS_FLOOR, "the plasma")
        self.assertEqual([t.subtype for t in client.media_types], [v.SUBTYPE_YVS])

        clock = PeerProcess("xclock", "-geometry", "200x200+100+100", env=self.env)
        self.addCleanup(clock.kill)
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "XClock"], env=self.env,
                       check=True, capture_output=True, timeout=60)
        self.wait_picture(client, xwd_root(self.env), YVS_FLOOR, "the clock's window")
        clock.kill()

        self.wait_picture(client, self.paint(2), YVS_FLOOR, "the second plasma")
        self.assertEqual(client.faults, [])

    # The first sample after the capture is set up copies the whole current frame, one rectangle
    # covering the whole output, so a screen that does not change is seen at once.
    def test_the_first_frame_shows_what_the_screen_showed_before(self):
        reference = self.paint(1)
        client = self.yvs_video()
        client.wait_for(lambda: client.pictures >= 1, "the first picture")
        self.assertGreaterEqual(v.psnr(client.screen, reference), YVS_FLOOR)

    def test_h264_frames_all_decode_and_follow_the_screen(self):
        client = self.video()
        client.hello()
        client.client_info(formats=[v.FORMAT_H264, v.FORMAT_YVS])
        client.start(WIDTH, HEIGHT, mode=v.MODE_SMOOTH, h264_size=(WIDTH, HEIGHT))
        client.wait_for(lambda: client.frames, "the first frame")
        self.assertIn(client.media_types[0].subtype, (v.SUBTYPE_H264, v.SUBTYPE_AVCC), client.media_types[0])
        before = len(client.frames)
        reference = self.paint(1)
        client.wait_for(lambda: len(client.frames) > before, "frames of the plasma")
        # the picture is still now: after the encoder's repeats nothing more comes
        while not client.quiet_for(lambda: len(client.frames) > before, 3.0):
            before = len(client.frames)
        code, errors = client.finish()
        self.assertEqual(code, 0, errors)
        self.assertEqual(client.pictures, len(client.frames), "ffmpeg gives one picture per frame")
        self.assertGreaterEqual(v.psnr(client.screen, reference), H264_FLOOR)
        self.assertEqual(client.faults, [])


class LargeScreenTest(VideoTest):
    SCREEN = (2560, 1440)

    def test_h264_of_a_screen_over_the_encoder_limit_is_1920_by_1080(self):
        client = self.video()
        client.hello()
        client.client_info(formats=[v.FORMAT_H264, v.FORMAT_YVS])
        client.start(*self.SCREEN, mode=v.MODE_SMOOTH, h264_size=self.SCREEN)
        client.wait_for(lambda: client.frames, "the first frame")
        media_type = client.media_types[0]
        self.assertEqual((media_type.attributes[v.ATTRIBUTE_WIDTH], media_type.attributes[v.ATTRIBUTE_HEIGHT]),
                         (1920, 1080))
        extra = media_type.attributes.get(v.ATTRIBUTE_AVCC) or media_type.attributes[v.ATTRIBUTE_ANNEXB]
        stream = h264.AnnexBWriter(extra).stream([frame.sample.data for frame in client.frames])
        # the size ffmpeg decodes, read off the PNG it writes of the first picture
        done = subprocess.run(["ffmpeg", "-v", "error", "-f", "h264", "-i", "pipe:", "-frames:v", "1", "-f",
                               "image2pipe", "-c:v", "png", "pipe:"], input=stream, capture_output=True, timeout=120)
        self.assertEqual((done.returncode, len(done.stdout) >= 24), (0, True), done.stderr.decode(errors="replace"))
        self.assertEqual(struct.unpack(">II", done.stdout[16:24]), (1920, 1080))
        self.assertEqual(client.faults, [])


@unittest.skipUnless(shutil.which("Xorg") and os.path.exists(input_tests.DUMMY_DRIVER),
                     "Xorg and xserver-xorg-video-dummy are needed")
class DisplaysTest(VideoTest):
    """Xorg's dummy driver with DUMMY1 (1024 x 768) right of DUMMY0 (1024 x 768), as the input
    channel's tests set it up."""

    start_display = input_tests.SetDisplayTest.start_display

    def xrandr(self, *args):
        subprocess.run(["xrandr", *args], env=self.env, check=True, timeout=60)

    def wait_monitors(self, expected):
        """Polls xrandr until it lists `expected` (the mode change happens in the agent's own time)."""
        for _ in range(150):
            if xrandr_monitors(self.env) == expected:
                return
            threading.Event().wait(0.2)
        self.assertEqual(xrandr_monitors(self.env), expected)

    def started(self):
        client = self.yvs_video(size=(1024, 768))
        client.wait_for(lambda: client.frames, "the first frame")
        return client, client.display_info

    def test_the_display_info_lists_both_displays(self):
        _client, displays = self.started()
        self.assertEqual(v.monitors(displays), xrandr_monitors(self.env))
        self.assertEqual(len(displays.displays), 2)

    def test_a_layout_change_stops_the_video_until_the_next_start(self):
        client, _displays = self.started()
        self.xrandr("--addmode", "DUMMY1", "800x600")
        before = client.count(m.VideoDisplayInfo)
        self.xrandr("--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0")
        client.wait_for(lambda: client.count(m.VideoDisplayInfo) > before, "a new display info")
        self.assertEqual(v.monitors(client.display_info), xrandr_monitors(self.env))
        count = len(client.frames)
        subprocess.run(["xsetroot", "-solid", "#208040"], env=self.env, check=True, timeout=60)
        self.assertTrue(client.quiet_for(lambda: len(client.frames) > count, 3.0), "frames after the change")
        client.start(1024, 768)
        client.wait_for(lambda: len(client.frames) > count, "frames after a new StartVideo")
        self.assertEqual(client.faults, [])

    def test_set_display_mode_and_the_restore_when_the_channel_closes(self):
        self.xrandr("--addmode", "DUMMY1", "800x600")
        original = xrandr_monitors(self.env)
        client, displays = self.started()
        second = displays.displays[1]
        mode = next(mode for mode in second.modes
                    if (mode.physical_size.width, mode.physical_size.height) == (800, 600))
        client.send(m.VideoSetDisplayMode(display_id=second.display_id, mode_id=mode.mode_id, refresh_rate=0.0,
                                          size=mode.physical_size))
        changed = [original[0], (1, original[1][1], original[1][2], 800, 600)]
        self.wait_monitors(changed)
        client.wait_for(lambda: v.monitors(client.display_info) == changed, "the display info of the new mode")
        client.steps.close_channel(1)
        self.wait_monitors(original)


class PacingTest(VideoTest):
    def test_four_tracked_frames_without_acknowledgements(self):
        client = self.yvs_video(v.AckPolicy.withholding(), changing=True)
        client.wait_for(lambda: client.tracked >= 4, "4 tracked frames")
        self.assertTrue(client.quiet_for(lambda: client.tracked > 4, 3.0),
                        "a fifth tracked frame came without an acknowledgement")
        self.assertEqual(client.tracked, 4)
        client.release()
        client.wait_for(lambda: client.tracked > 4, "frames after the acknowledgements")
        self.assertEqual(client.faults, [])

    def test_stop_video_stops_the_frames_and_start_video_resumes_them(self):
        client = self.yvs_video(changing=True)
        client.wait_for(lambda: len(client.frames) >= 2, "frames")
        client.stop_video()
        # frames already on their way may still come; once a second passes without one, none follows
        count = len(client.frames)
        while not client.quiet_for(lambda: len(client.frames) > count, 1.0):
            count = len(client.frames)
        self.assertTrue(client.quiet_for(lambda: len(client.frames) > count, 3.0), "frames after stop video")
        client.start(WIDTH, HEIGHT)
        client.wait_for(lambda: len(client.frames) > count, "frames after a new StartVideo")
        self.assertEqual(client.steps.errors, [])
        self.assertEqual(client.faults, [])

    def test_the_quality_follows_the_acknowledgements(self):
        client = self.yvs_video(changing=True)

        def qualities():
            return [frame.quality for frame in client.frames]

        def moves(values):
            return {round(b - a, 6) for a, b in zip(values, values[1:]) if abs(b - a) > 1e-9}

        # prompt acknowledgements: up by 0.05 a period from 0.5 (a period that found the window full
        # may still bring it down by 0.1 on a loaded machine)
        client.wait_for(lambda: any(q >= 0.7 - 1e-9 for q in qualities()), "a quality of 0.7")
        raised = qualities()
        # from 0.5; a slow first frame (a sanitizer build) may come one period later, already raised
        self.assertIn(round(raised[0], 6), (0.5, 0.55), raised)
        self.assertLessEqual(moves(raised), {0.05, -0.1}, raised)
        self.assertIn(0.05, moves(raised))
        # late acknowledgements: the window stays full well over a period before each release, and the
        # first frame after it comes 0.1 lower while the quality is at least 0.6 (the frames that follow
        # while the window fills again may bring back 0.05); below 0.6 it stays, so it never passes 0.5.
        # The last cycle is the first that starts below 0.6.
        after_release = []
        for _cycle in range(30):
            client.withhold()
            client.wait_for(lambda: client.policy.pending >= 4, "a full window")
            client.quiet_for(lambda: False, 1.5)
            before = client.frames[-1].quality
            count = len(client.frames)
            client.release(count=client.policy.pending)
            client.wait_for(lambda: len(client.frames) > count, "a frame after the acknowledgements")
            after_release.append((before, client.frames[count].quality))
            if before < v.MINIMUM_QUALITY + 0.1:
                break
        client.release()
        # the agent's own comparison, in the same double arithmetic
        self.assertEqual([round(after, 6) for _before, after in after_release],
                         [round(before - 0.1 if before >= v.MINIMUM_QUALITY + 0.1 else before, 6)
                          for before, _after in after_release], after_release)
        self.assertLess(after_release[-1][0], v.MINIMUM_QUALITY + 0.1, after_release)
        self.assertGreaterEqual(min(qualities()), 0.5 - 1e-9)
        self.assertEqual(client.faults, [])


class CursorTest(VideoTest):
    def cursor_video(self, slots, options=(), host=None):
        """Video whose first frame has come, and with it the cursor at start (none when `options`
        make the viewer passive). Every start of video sends the cursor, and video may start again
        before its first frame goes out (the encoder falls back from a set-up that failed): a cursor
        changed before that would come twice, once with that start and once as the change. So the
        cursor is changed only once a frame is there."""
        client = self.yvs_video(host=host, cache_slots=slots, options=options)
        client.wait_for(lambda: client.frames, "the first frame")
        return client

    def assert_cursor_events(self, client, first, changes):
        """The cursor at start is `first` (once per start, the later ones showing it again), then the
        events `changes`."""
        events = client.cursor.events
        starts = len(events) - len(changes)
        self.assertGreaterEqual(starts, 1, events)
        again = ("new", -1) if first == ("new", -1) else ("cached", first[1])
        self.assertEqual(events, [first] + [again] * (starts - 1) + changes)

    def set_cursor(self, client, name):
        before = len(client.cursor.events)
        subprocess.run(["xsetroot", "-cursor_name", name], env=self.env, check=True, timeout=60)
        client.wait_for(lambda: len(client.cursor.events) > before, f"the {name} cursor")

    def test_two_slots_are_reused_least_recently_used_first(self):
        client = self.cursor_video(2)
        # shapes of one image each (the theme's watch is animated)
        for name in ("left_ptr", "hand2", "left_ptr", "crosshair", "hand2"):
            self.set_cursor(client, name)
        # the cursor at start takes slot 0; left_ptr 1; hand2 replaces the start's 0; left_ptr is found
        # in 1; crosshair replaces hand2 in 0; hand2 then replaces left_ptr in 1
        self.assert_cursor_events(client, ("new", 0),
                                  [("new", 1), ("new", 0), ("cached", 1), ("new", 0), ("new", 1)])
        self.assertTrue(client.cursor.visible)
        self.assertEqual(client.faults, [])

    def test_slot_counts(self):
        rows = [("a billion slots: ids stay small", 10 ** 9, ("new", 0), [("new", 1), ("new", 2)]),
                ("no cache", 0, ("new", -1), [("new", -1)] * 2)]
        for name, slots, first, changes in rows:
            with self.subTest(name):
                # a host of its own: a cursor change the previous row made can still be on its way
                client = self.cursor_video(slots, host=self.host())
                for cursor in ("left_ptr", "hand2"):
                    self.set_cursor(client, cursor)
                self.assert_cursor_events(client, first, changes)
                self.assertEqual(client.faults, [])
                client.steps.viewer.close()
                subprocess.run(["xsetroot", "-cursor_name", "X_cursor"], env=self.env, check=True, timeout=60)

    def test_a_passive_viewer_gets_no_cursor(self):
        client = self.cursor_video(2, options=[v.OPTION_PASSIVE])
        subprocess.run(["xsetroot", "-cursor_name", "hand2"], env=self.env, check=True, timeout=60)
        self.wait_picture(client, self.paint(1), YVS_FLOOR, "the plasma")
        cursor_types = (m.VideoNewCursorImage, m.VideoUseCachedCursor, m.VideoCursorVisibility,
                        m.VideoCursorLocation)
        self.assertEqual([message for message in client.messages() if isinstance(message, cursor_types)], [])


class BoundsTest(VideoTest):
    def test_destination_sizes(self):
        # (name, width, height, the captured region or None for the whole screen, starts)
        rows = [("no width", 0, HEIGHT, None, False), ("no height", WIDTH, 0, None, False),
                ("too wide", 20001, HEIGHT, None, False), ("too high", WIDTH, 20001, None, False),
                ("a region of width -1", WIDTH, HEIGHT, (0, 0, -1, HEIGHT), False),
                ("the widest", 20000, HEIGHT, None, True)]
        host = self.host()
        for name, width, height, source, starts in rows:
            with self.subTest(name):
                client = self.video(host=host)
                client.hello()
                client.client_info(formats=[v.FORMAT_YVS], cache_slots=2)
                client.start(width, height, source=source or (0, 0, WIDTH, HEIGHT))
                if starts:
                    client.wait_for(lambda: client.cursor.events, "the cursor at start")
                    self.assertEqual(client.steps.errors, [])
                else:
                    client.start(width, height, source=source or (0, 0, WIDTH, HEIGHT))
                    steps = client.steps
                    steps.conn.wait_for(lambda _conn: steps.errors, timeout=60, what="the failure report")
                    # The errors are the connection's, so they are watched under its condition:
                    # under the video client's, this thread would take the two locks the other
                    # way round from the client's reader, and the two could wait for each other.
                    with steps.conn._cond:
                        more = steps.conn._cond.wait_for(lambda: len(steps.errors) > 1, 2.0)
                    self.assertFalse(more, steps.errors)
                    self.assertEqual(steps.errors[0][0], -1, steps.errors)
                    self.assertIn("VKPVideoServer", steps.errors[0][1] or "", steps.errors)
                    self.assertEqual(client.cursor.events, [])
                    self.assertEqual(client.frames, [])
                client.steps.viewer.close()

    def test_start_video_before_client_info_does_nothing(self):
        client = self.video()
        client.hello()
        client.start(WIDTH, HEIGHT)
        client.client_info(formats=[v.FORMAT_YVS], cache_slots=2)
        self.assertTrue(client.quiet_for(lambda: client.cursor.events or client.frames, 2.0))
        self.assertEqual(client.steps.errors, [])
        client.start(WIDTH, HEIGHT)
        client.wait_for(lambda: client.frames, "a frame once the client info is there")


class CommandLineTest(VideoTest):
    def test_the_video_command_writes_the_screen(self):
        host = self.host()
        for codec, subtypes in (("yvs", {v.SUBTYPE_YVS}), ("h264", {v.SUBTYPE_H264, v.SUBTYPE_AVCC})):
            with self.subTest(codec):
                png = os.path.join(self.dir, f"{codec}.png")
                command = PeerProcess("/usr/bin/python3", "-m", "viewer", "video", "--connect",
                                      f"127.0.0.1:{host.port}", "--method", "6", "--user", "alice",
                                      "--password-file", host.password_file, "--codec", codec, "--png", png,
                                      env=self.env)
                self.addCleanup(command.kill)
                code, out, err = command.finish()
                self.assertEqual(code, 0, (out, err))
                self.assertIn("DISPLAY 0 1280x720+0+0", out)
                found = re.match(r"FRAMES (\d+) PICTURES (\d+) SUBTYPE (\d+) SIZE 1280x720$", out[-1])
                self.assertIsNotNone(found, out)
                self.assertEqual(found.group(1), found.group(2))
                self.assertIn(int(found.group(3)), subtypes)
                size = subprocess.run([CONVERT, png, "-format", "%wx%h", "info:"], check=True, capture_output=True,
                                      text=True, timeout=60).stdout
                self.assertEqual(size, "1280x720")

if __name__ == "__main__":
    unittest.main()
