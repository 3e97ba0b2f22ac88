"""Peers of the sound tests: a private PulseAudio server with a null sink,
a tone played into it, and a protocol-server test host whose sound channel
a logged-in viewer opens."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from viewer import records as r
from viewer import sound
from viewer.login import Credentials, Viewer, connect, login
from viewer.records import Command
from viewer.session import Session
from viewer.tests.peer_process import PeerProcess

USER = "alice"
PASSWORD = "s3cret pass"
SOUND_CHANNEL = 3


class PulseServer:
    """`pulseaudio` on DIR/native with the null sink "nullsink" at 48 kHz,
    with its own HOME and XDG_RUNTIME_DIR; ready when `pactl info` answers."""

    def __init__(self, test, directory, timeout=30.0):
        self.dir = directory
        self.socket = os.path.join(directory, "native")
        self.env = dict(os.environ, HOME=os.path.join(directory, "home"),
                        XDG_RUNTIME_DIR=os.path.join(directory, "runtime"), PULSE_SERVER=f"unix:{self.socket}")
        for name in ("home", "runtime"):
            os.makedirs(os.path.join(directory, name), mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", f"module-native-protocol-unix socket={self.socket}",
             "-L", "module-null-sink sink_name=nullsink rate=48000"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.stop)
        self.players = []
        deadline = time.monotonic() + timeout
        while not self._answers():
            if self.proc.poll() is not None:
                raise AssertionError(f"pulseaudio ended with {self.proc.returncode}")
            if time.monotonic() > deadline:
                raise AssertionError("pulseaudio did not answer")
            time.sleep(0.05)              # poll for the readiness answer

    def _answers(self):
        return subprocess.run(["pactl", "-s", f"unix:{self.socket}", "info"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def tone(self, seconds, frequency=1000):
        """A stereo 48 kHz 16-bit tone file of `seconds`; frequency 0 is all zeros."""
        path = os.path.join(self.dir, f"tone-{frequency}-{seconds}.wav")
        effect = ["synth", str(seconds), "sine", str(frequency), "vol", "0.5"] if frequency else ["trim", "0", str(seconds)]
        if not os.path.exists(path):
            subprocess.run(["sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", path, *effect], check=True)
        return path

    def play(self, seconds, frequency=1000):
        """Starts playing a tone into the null sink; the player process."""
        player = subprocess.Popen(["paplay", "-s", f"unix:{self.socket}", "-d", "nullsink",
                                   self.tone(seconds, frequency)], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.players.append(player)
        return player

    def stop_players(self):
        for player in self.players:
            if player.poll() is None:
                os.kill(player.pid, signal.SIGKILL)
            player.wait()
        self.players = []

    def stop(self):
        self.stop_players()
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


class SoundHost:
    """A mode-2 test host reaching the private PulseAudio server."""

    def __init__(self, test, host_program, directory, pulse):
        password = os.path.join(directory, "password")
        with open(password, "w", encoding="utf-8") as file:
            file.write(PASSWORD + "\n")
        self.test = test
        self.password_file = password
        env = {"PULSE_SERVER": f"unix:{pulse.socket}", "HOME": pulse.env["HOME"],
               "XDG_RUNTIME_DIR": pulse.env["XDG_RUNTIME_DIR"]}
        self.proc = _peer_with_env(env, host_program, "--mode", "2", "--methods", "6", "--user", USER,
                                   "--password-file", password)
        test.addCleanup(self.proc.kill)
        self.port = self.proc.port()

    def channel(self, **options):
        """A logged-in, encrypted, multichannel viewer with the sound channel open."""
        viewer = Viewer(connect(("tcp", "127.0.0.1", self.port)), timeout=30.0)
        self.test.addCleanup(viewer.close)
        outcome = login(viewer, r.INTENT_REMOTE_CONTROL, 6, Credentials(user=USER, password=PASSWORD))
        self.test.assertEqual(outcome.result, 0, outcome.errors)
        steps = Session(viewer)
        self.test.assertEqual(steps.start_encryption(Command.START_ENCRYPTION2), 0)
        steps.start_multichannel()
        self.test.assertEqual(steps.open_channel(SOUND_CHANNEL, sound.SOUND_TAG), 0)
        return sound.SoundChannel(steps, SOUND_CHANNEL, **options)


def _peer_with_env(env, *command):
    saved = {name: os.environ.get(name) for name in env}
    os.environ.update(env)
    try:
        return PeerProcess(*command)
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def pulse_directory(test):
    directory = tempfile.TemporaryDirectory(prefix="views-pulse-")
    test.addCleanup(directory.cleanup)
    return directory.name


def require_programs(*names):
    from shutil import which
    missing = [name for name in names if which(name) is None]
    if missing:
        raise unittest.SkipTest(f"missing programs: {', '.join(missing)}")
