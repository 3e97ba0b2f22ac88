"""Integration test: the input channel through the protocol-server test
host (mode 2, in process) inside the session of a real X server.

Each test starts its own Xvfb (its display number from -displayfd) and a
host whose DISPLAY is it, and watches what reaches the X server with real
clients: `xev` on the root window for keysyms, buttons and their positions,
`xinput test-xi2 --root` for raw buttons, keys and motion, and `xdotool
getmouselocation`. A witness is confirmed listening (an F11 pressed by
xdotool until it shows) before anything is sent, and an F12 pressed after
the channel's answers closes the span a case looks at.

Positions are converted through the display manager the video channel
stores; cases that need one open VIDEO first and skip when it is refused.
The host's path comes from VKP_SERVER_TEST_HOST; without it the test is
skipped, unless CI is set.
"""

import os
import re
import shutil
import subprocess
import unittest

from viewer import input as i
from viewer import messages as m
from viewer import video
from viewer.tagged import Encoder
from viewer.tests.host_session import TestHost, start_x_session
from viewer.tests.peer_process import PeerProcess, program_from_environment
from viewer.tests.test_relay_command import start_x_server, start_xvfb

F11, F12 = 0xFFC8, 0xFFC9
F11_KEYCODE, F12_KEYCODE = 95, 96      # in Xvfb's default layout
CONTROL_L = 0xFFE3
CAPS_TYPES = [2, 3, 4, 5, 14, 7, 9]

XEV_EVENT = re.compile(
    r"^(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event, .*?\n.*?root:\((-?\d+),(-?\d+)\),\n"
    r"\s+state 0x[0-9a-f]+, (?:keycode \d+ \(keysym (0x[0-9a-f]+)|button (\d+))", re.M)
XI_EVENT = re.compile(r"^EVENT type \d+ \((Raw\w+)\)\n\s+device: .*\n\s+detail: (\d+)", re.M)


class Witness:
    """A witness client's output, parsed as it comes."""

    COMMAND = None

    def __init__(self, test, env):
        self.env = env
        self.proc = PeerProcess(*self.COMMAND, env=env)
        test.addCleanup(self.proc.kill)
        self.start = 0

    def text(self):
        with self.proc.cond:
            return "\n".join(line for line in self.proc.stdout if line is not None)

    def events(self):
        raise NotImplementedError

    def _wait_marker(self, marker, after, attempts):
        """Presses the marker key until its event shows after `after` events;
        the index of that event."""
        for _ in range(attempts):
            subprocess.run(["xdotool", "key", marker], env=self.env, check=True, timeout=60)
            found = []

            def shown(_lines):
                events = self.events()
                index = next((n for n in range(after, len(events)) if self.is_marker(events[n], marker)), None)
                if index is not None:
                    found.append(index)
                    return True
                return None

            try:
                self.proc.wait_stdout(shown, timeout=2.0, what=f"the {marker} marker")
            except AssertionError:
                continue
            return found[0]
        raise AssertionError(f"the witness never showed {marker}: {self.text()[-2000:]}")

    def ready(self):
        """Once the witness shows an F11: later events are the case's."""
        index = self._wait_marker("F11", 0, 30)
        # the marker's release follows its press
        self.proc.wait_stdout(lambda _lines: len(self.events()) >= index + 2 or None, what="the marker's release")
        self.start = index + 2
        return self

    def span(self):
        """The events since `ready`, up to an F12 pressed now."""
        end = self._wait_marker("F12", self.start, 5)
        return self.events()[self.start:end]


class Xev(Witness):
    COMMAND = ("stdbuf", "-oL", "xev", "-root", "-event", "keyboard", "-event", "button")

    def events(self):
        """(kind, x, y, keysym or button)"""
        return [(kind, int(x), int(y), int(keysym, 16) if keysym else int(button))
                for kind, x, y, keysym, button in XEV_EVENT.findall(self.text())]

    @staticmethod
    def is_marker(event, marker):
        return event[0] == "KeyPress" and event[3] == {"F11": F11, "F12": F12}[marker]


class XInput(Witness):
    COMMAND = ("xinput", "test-xi2", "--root")

    def events(self):
        """(raw kind, detail)"""
        return [(kind, int(detail)) for kind, detail in XI_EVENT.findall(self.text())]

    @staticmethod
    def is_marker(event, marker):
        return event == ("RawKeyPress", {"F11": F11_KEYCODE, "F12": F12_KEYCODE}[marker])


def presses(events):
    return [event[3] for event in events if event[0] == "KeyPress"]


def mouse_location(env):
    out = subprocess.run(["xdotool", "getmouselocation"], env=env, check=True, capture_output=True,
                         text=True, timeout=60).stdout
    found = re.match(r"x:(-?\d+) y:(-?\d+)", out)
    return int(found.group(1)), int(found.group(2))


def raw_message(type_number):
    """A message of only its type."""
    enc = Encoder()
    enc.uint(0, type_number, 8)
    return enc.bytes()


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xev") and shutil.which("xinput")
                     and shutil.which("xdotool") and shutil.which("stdbuf"),
                     "Xvfb, x11-utils, xinput, xdotool and coreutils are needed")
class InputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_SERVER_TEST_HOST", "VKPServerTestHost")

    def setUp(self):
        start_x_session(self, "wt-view4-input-")

    def start_display(self):
        return start_xvfb(self, "1280x720")

    def host(self, *args):
        return TestHost(self, self.dir, *args, env=self.env)

    def input(self, host, number=2, steps=None):
        """An input channel on `number` (of a new session unless given)."""
        steps = steps or host.session()
        self.assertEqual(steps.open_channel(number, "INPUT"), 0)
        return i.InputClient(steps, number)

    def positioned(self, host):
        """A session with VIDEO open and its ClientInfo answered, so that the
        server has a display manager (the input module drops positions
        until the video module has made it); skips while VIDEO is refused."""
        steps = host.session()
        if steps.open_channel(1, "VIDEO") != 0:
            self.skipTest("needs the video channel")
        client = video.VideoClient(steps, 1)
        self.addCleanup(client.close)
        client.client_info(formats=[])
        return steps

    def settle(self, client):
        """ClientCaps: once its answer is back every earlier message of the
        channel has been handled (and injected)."""
        return client.server_caps()

    def xev(self):
        return Xev(self, self.env).ready()

    def xinput(self):
        return XInput(self, self.env).ready()


class AnswerTest(InputTest):
    def test_server_caps(self):
        client = self.input(self.host())
        caps = client.server_caps()
        self.assertEqual((caps.flag, caps.shortcuts, caps.accepted_types), (True, [], CAPS_TYPES))

    def test_observe_mode_refuses_each_event_once_and_injects_nothing(self):
        client = self.input(self.host("--observe"))
        witness = self.xinput()
        senders = [("mouse", lambda: client.mouse(10, 20, buttons=1)),
                   ("keyboard", lambda: client.key(0x61, True)),
                   ("unicode", lambda: client.type_text("é")),
                   ("wheel", lambda: client.wheel(0, 72)),
                   ("set display, not refused", lambda: client.set_display(0)),
                   ("shortcut", lambda: client.shortcut("lock")),
                   ("tablet point", lambda: client.tablet_point(5, 5)),
                   ("tablet proximity", lambda: client.tablet_proximity(True))]
        for _name, send in senders:
            send()
        self.settle(client)
        answers = client.answers()
        self.assertEqual([(a.code, a.text) for a in answers[:-1] if isinstance(a, m.InputError)],
                         [i.OBSERVE_MODE] * 7)
        self.assertEqual(len(answers), 8, answers)
        self.assertEqual(witness.span(), [])

    def test_unused_types_change_nothing(self):
        client = self.input(self.host())
        witness = self.xinput()
        for type_number in (1, 6, 8, 10, 11, 14):
            client.send_raw(raw_message(type_number))
        self.settle(client)
        self.assertEqual([type(a) for a in client.answers()], [m.InputServerCaps])
        self.assertEqual(witness.span(), [])


class KeyboardTest(InputTest):
    def test_a_keysym_goes_down_and_up(self):
        client = self.input(self.host())
        witness = self.xev()
        client.key(0x61, True)
        client.key(0x61, False)
        self.settle(client)
        self.assertEqual([(e[0], e[3]) for e in witness.span()], [("KeyPress", 0x61), ("KeyRelease", 0x61)])

    def test_a_held_modifier_is_released_when_the_input_ends(self):
        rows = [("channel closed", lambda client: client.steps.close_channel(client.channel)),
                ("connection ended", lambda client: client.steps.viewer.close())]
        for name, end in rows:
            with self.subTest(name):
                client = self.input(self.host())
                witness = self.xev()
                client.key(CONTROL_L, True)
                self.settle(client)
                end(client)
                witness.proc.wait_stdout(
                    lambda _lines: ("KeyRelease", CONTROL_L) in [(e[0], e[3]) for e in witness.events()] or None,
                    what="Control_L released")
                held = [(e[0], e[3]) for e in witness.span()]
                self.assertEqual(held, [("KeyPress", CONTROL_L), ("KeyRelease", CONTROL_L)])

    def test_text_is_typed_character_by_character(self):
        client = self.input(self.host())
        witness = self.xev()
        client.type_text("héllo€ü")
        self.settle(client)
        self.assertEqual(presses(witness.span()), [0x68, 0xE9, 0x6C, 0x6C, 0x6F, 0x1000000 + 0x20AC, 0xFC])

    def test_text_that_is_not_utf8_types_nothing(self):
        client = self.input(self.host())
        witness = self.xev()
        # the text's bytes replaced after encoding: the viewer itself only writes UTF-8
        message = m.InputUnicode(time=1.0, text="\x01\x02").encode().replace(b"\x01\x02", b"\xff\xfe")
        client.send_raw(message)
        client.tap(0x62)
        self.settle(client)
        self.assertEqual(presses(witness.span()), [0x62])


class PointerTest(InputTest):
    """Positions need the display manager that the video channel stores."""

    def test_a_move_reaches_the_position(self):
        host = self.host()
        client = self.input(host, steps=self.positioned(host))
        client.move(100, 200)
        self.settle(client)
        self.assertEqual(mouse_location(self.env), (100, 200))

    def test_mask_bits_press_and_release_their_buttons(self):
        host = self.host()
        client = self.input(host, steps=self.positioned(host))
        client.move(50, 60)
        witness = self.xinput()
        for bit, button in [(0x01, 1), (0x02, 2), (0x04, 3), (0x08, 8), (0x10, 9)]:
            client.mouse(buttons=bit)
            client.mouse(buttons=0)
        client.mouse(buttons=0x20)        # bit 5: no button
        client.mouse(buttons=0)
        client.mouse(buttons=0x01)
        client.mouse(buttons=0x100)       # only the low 8 bits count: all released
        self.settle(client)
        buttons = [(kind, detail) for kind, detail in witness.span() if kind.startswith("RawButton")]
        expected = [(kind, b) for b in (1, 2, 3, 8, 9) for kind in ("RawButtonPress", "RawButtonRelease")]
        self.assertEqual(buttons, expected + [("RawButtonPress", 1), ("RawButtonRelease", 1)])

    def test_a_press_with_a_new_position_lands_there(self):
        host = self.host()
        client = self.input(host, steps=self.positioned(host))
        client.move(10, 10)
        self.settle(client)
        witness = self.xev()
        client.mouse(300, 400, buttons=0x01)
        client.mouse(buttons=0)
        self.settle(client)
        self.assertEqual([e for e in witness.span() if e[0].startswith("Button")],
                         [("ButtonPress", 300, 400, 1), ("ButtonRelease", 300, 400, 1)])

    def test_wheel_steps_of_36_units(self):
        # (deltas sent on a fresh channel as (horizontal, vertical), the buttons clicked)
        rows = [("20 and 20 up", [(0, 20), (0, 20)], [4]),
                ("80 down", [(0, -80)], [5, 5]),
                ("36 left", [(36, 0)], [6]),
                ("under one step", [(0, 35.99)], [])]
        host = self.host()
        steps = self.positioned(host)
        for number, (name, deltas, clicks) in enumerate(rows, 2):
            with self.subTest(name):
                client = self.input(host, number, steps)
                client.move(40, 40)
                witness = self.xinput()
                for dx, dy in deltas:
                    client.wheel(dx, dy)
                self.settle(client)
                got = [detail for kind, detail in witness.span() if kind == "RawButtonPress"]
                # xinput selects button presses on the root, which one client at a time may do:
                # the next row's witness starts only once this one is gone.
                witness.proc.kill()
                self.assertEqual(got, clicks)


XORG_CONF = """Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 2048
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
EndSection
"""
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


@unittest.skipUnless(shutil.which("Xorg") and os.path.exists(DUMMY_DRIVER) and shutil.which("xrandr"),
                     "Xorg, xserver-xorg-video-dummy and xrandr are needed")
class SetDisplayTest(InputTest):
    """Two displays side by side: Xorg's dummy driver with DUMMY1 (1024x768)
    right of DUMMY0 (1024x768)."""

    def start_display(self):
        directory = os.path.join(self.dir, "xorg")
        os.mkdir(directory)
        config = os.path.join(directory, "xorg.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write(XORG_CONF)
        display = start_x_server(self, ["Xorg", "-config", config, "-configdir", directory, "-logfile",
                                        os.path.join(directory, "log"), "-nolisten", "tcp", "-noreset"])
        env = dict(os.environ, DISPLAY=display)
        for command in (["xrandr", "--addmode", "DUMMY1", "1024x768"],
                        ["xrandr", "--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"]):
            subprocess.run(command, env=env, check=True, timeout=60)
        return display

    def test_positions_of_the_second_display_are_offset_by_its_origin(self):
        host = self.host()
        client = self.input(host, steps=self.positioned(host))
        client.set_display(1)
        client.move(10, 10)
        self.settle(client)
        self.assertEqual(mouse_location(self.env), (1034, 10))
        client.set_display(77)
        client.move(20, 20)
        self.settle(client)
        self.assertEqual(mouse_location(self.env), (1034, 10), "an unknown display drops positions")
        client.set_display(0)
        client.move(20, 20)
        self.settle(client)
        self.assertEqual(mouse_location(self.env), (20, 20))


class CommandLineTest(InputTest):
    def test_the_input_command_sends_its_events_in_order(self):
        host = self.host()
        witness = self.xev()
        command = PeerProcess("/usr/bin/python3", "-m", "viewer", "input", "--connect", f"127.0.0.1:{host.port}",
                              "--method", "6", "--user", "alice", "--password-file", host.password_file,
                              "--move", "100,200", "--click", "1", "--type", "héllo", "--key", "0xff0d",
                              "--wheel", "0,-72", env=self.env)
        self.addCleanup(command.kill)
        code, out, err = command.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("CAPS flag=1 shortcuts=- types=2,3,4,5,14,7,9", out)
        self.assertEqual([line for line in out if line.startswith("SENT")],
                         ["SENT move", "SENT click", "SENT type", "SENT key", "SENT wheel"])
        self.assertEqual(out[-1], "DONE")
        self.assertEqual(presses(witness.span()), [0x68, 0xE9, 0x6C, 0x6C, 0x6F, 0xFF0D])


if __name__ == "__main__":
    unittest.main()
