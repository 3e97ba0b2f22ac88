"""Command line of the test viewer: `python3 -m viewer --help`."""

import argparse
import json
import os
import sys

import threading

from . import auth, input as input_channel, login, messages, printer, recording, relay, session, sound, transport_test, yvs
from . import video
from . import channel
from .errors import CodecError


def _host_port(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, got {text!r}")
    return host, int(port)


def _channels(text):
    try:
        return [int(item) for item in text.split(",") if item]
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected channel numbers like 1,2,3, got {text!r}") from None


def _version(text):
    parts = text.split(".")
    if not 2 <= len(parts) <= 3 or not all(part.isdigit() for part in parts):
        raise argparse.ArgumentTypeError(f"expected a version like 1.4 or 1.4.0, got {text!r}")
    numbers = [int(part) for part in parts] + [0]
    return tuple(numbers[:3])


def _intent(text):
    if text in ("", "none"):
        return None
    if not text.isdigit() or int(text) > 255:
        raise argparse.ArgumentTypeError(f"expected an intent byte (101, 102) or 'none', got {text!r}")
    return int(text)


def _first_line(path):
    with open(path, encoding="utf-8") as file:
        return file.readline().rstrip("\r\n")


def _secret(args, name):
    """A secret from --NAME-file or --NAME-env; never from the command line."""
    path = getattr(args, f"{name}_file")
    variable = getattr(args, f"{name}_env")
    if path:
        return _first_line(path)
    if variable:
        if variable not in os.environ:
            raise SystemExit(f"environment variable {variable} is not set")
        return os.environ[variable]
    return None


def login_options():
    """The options of the viewer's connection and login, shared by every
    subcommand that logs in first."""
    options = argparse.ArgumentParser(add_help=False)
    where = options.add_mutually_exclusive_group(required=True)
    where.add_argument("--connect", type=_host_port, metavar="HOST:PORT")
    where.add_argument("--unix", metavar="PATH", help="a Unix socket instead of TCP")
    options.add_argument("--version", type=_version, default=(1, 4, 0),
                         help="the viewer's protocol version (default 1.4.0)")
    options.add_argument("--intent", type=_intent, default=101,
                         help="101 remote control (default), 102 file transfer, 'none' for an empty intent")
    options.add_argument("--method", type=int, default=None,
                         help="the method to choose (default: the first one offered)")
    options.add_argument("--user", default=None)
    for name, what in (("password", "the password or access code"), ("token", "the session token, in hex")):
        options.add_argument(f"--{name}-file", metavar="FILE", help=f"{what}: the first line of FILE")
        options.add_argument(f"--{name}-env", metavar="VARIABLE", help=f"{what}: an environment variable")
    options.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for each answer")
    return options


def _run_login(args, out=None):
    token = _secret(args, "token")
    try:
        token = bytes.fromhex(token) if token is not None else None
    except ValueError:
        raise SystemExit("the token is not hex") from None
    credentials = login.Credentials(args.user, _secret(args, "password"), token)
    target = ("unix", args.unix) if args.unix else ("tcp", *args.connect)
    try:
        viewer = login.Viewer(login.connect(target, args.timeout), args.version, timeout=args.timeout)
    except OSError as error:
        print(f"FAIL {error}", file=sys.stderr)
        return None, None
    try:
        outcome = login.login(viewer, args.intent, args.method, credentials)
    except (login.LoginFailure, auth.AuthFailure, ConnectionError, TimeoutError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        outcome = viewer.outcome
        _print_outcome(outcome, out)
        viewer.close()
        return None, None
    _print_outcome(outcome, out)
    return viewer, outcome


def _print_outcome(outcome, out=None):
    out = out or sys.stdout
    if outcome.server_version is not None:
        print("SERVER-VERSION %d.%d.%d" % outcome.server_version, file=out)
    for code, text in outcome.errors:
        print(f"ERROR {code} {text or ''}".rstrip(), file=out)
    if outcome.offer is not None:
        print("OFFER " + ",".join(str(method) for method in outcome.offer), file=out)
    if outcome.result is not None:
        print(f"RESULT {outcome.result}", file=out)
        print(f"TOKEN {outcome.token.hex() if outcome.token else '-'}", file=out)
    out.flush()


def _hex_message(text):
    try:
        return bytes.fromhex("".join(text.split()))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected the message in hex, got {text!r}") from None


def _run_decode(args):
    try:
        message = messages.decode(args.channel, args.message)
    except CodecError as error:
        print(f"FAIL {error.code} {error.text}", file=sys.stderr)
        return 1
    print(f"{message.NAME} (type {message.TYPE})")
    for name, value in message.values().items():
        print(f"  {name}: {value.hex() if isinstance(value, bytes) else repr(value)}")
    return 0


def _size(text):
    width, sep, height = text.partition("x")
    if not sep or not width.isdigit() or not height.isdigit():
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, got {text!r}")
    return int(width), int(height)


def _run_yvs(args):
    try:
        if args.yvs_command == "serve":
            yvs.serve(sys.stdin.buffer, sys.stdout)
            return 0
        with open(args.file, "rb") as stream:
            decoder = yvs.decode_file(stream, args.size)
        with open(args.png, "wb") as out:
            out.write(yvs.png_bytes(decoder.frame()))
    except (yvs.YVSError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    print(f"FRAMES {decoder.frames} SIZE {decoder.width}x{decoder.height} FACTOR {decoder.factor}")
    return 0


def _run_recording(args):
    if args.recording_command == "dump":
        try:
            opened = recording.read_file(args.file)
        except recording.RecordingError as error:
            print(f"FAIL refused ({recording.PLAYBACK_REFUSED}): {error.text} ({error.code})", file=sys.stderr)
            return 1
        except OSError as error:
            print(f"FAIL {error}", file=sys.stderr)
            return 1
        recording.dump(opened, sys.stdout)
        return 0
    try:
        if args.description == "-":
            description = json.load(sys.stdin)
        else:
            with open(args.description, encoding="utf-8") as file:
                description = json.load(file)
        data = recording.write_description(description)
        with open(args.out, "wb") as out:
            out.write(data)
    except (ValueError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    return 0


def _open_relay(args):
    """Logs in (lines on standard error), starts the relay; (session, pipe)
    or None after a FAIL line."""
    viewer, outcome = _run_login(args, out=sys.stderr)
    if viewer is None or outcome.result != 0:
        if viewer is not None:
            viewer.close()
        return None
    key = None
    if args.key_file:
        try:
            key = bytes.fromhex(_first_line(args.key_file))
        except ValueError:
            key = b""
        if len(key) != 16:
            viewer.close()
            raise SystemExit("the key file does not hold 32 hexadecimal digits")
    steps = session.Session(viewer, key=key)
    try:
        if not args.in_place:
            steps.start_dispatcher()
        result, encrypted, pipe = steps.start_relay(args.port, in_place=args.in_place,
                                                    encryption=1 if args.encrypt else 0)
        print(f"RELAY {result} ENCRYPTED {encrypted}", file=sys.stderr, flush=True)
        if result != 0:
            viewer.close()
            return None
        if pipe is None:
            pipe = steps.relay_connection()
    except (login.LoginFailure, ConnectionError, TimeoutError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr, flush=True)
        viewer.close()
        return None
    return steps, pipe


def _channel_session(args):
    """Logs in (lines on standard error), encrypts under the stream key when
    there is one and goes multichannel; the session steps, or None after a
    FAIL line."""
    viewer, outcome = _run_login(args, out=sys.stderr)
    if viewer is None or outcome.result != 0:
        if viewer is not None:
            viewer.close()
        return None
    steps = session.Session(viewer)
    try:
        if steps.key is not None and steps.start_encryption() != 0:
            raise ConnectionError("the server refused encryption")
        steps.start_multichannel()
    except (login.LoginFailure, ConnectionError, TimeoutError, OSError, CodecError) as error:
        print(f"FAIL {error}", file=sys.stderr, flush=True)
        viewer.close()
        return None
    return steps


def _open(steps, number, tag, line):
    """Opens a channel and prints `line <result>`; the result."""
    try:
        result = steps.open_channel(number, tag)
    except (ConnectionError, TimeoutError, OSError, CodecError) as error:
        print(f"FAIL {error}", file=sys.stderr, flush=True)
        return None
    print(f"{line} {result}", flush=True)
    return result


def _open_channel(args, tag):
    """A channel session with `tag` open on channel 1, or None."""
    steps = _channel_session(args)
    if steps is not None and _open(steps, 1, tag, "OPEN") != 0:
        steps.viewer.close()
        return None
    return steps


def _run_printer(args):
    """Announces one printer and saves every job until the connection ends
    (or --jobs jobs are closed); a line per event."""
    if not os.path.isdir(args.save_dir):
        raise SystemExit(f"{args.save_dir} is not a directory")
    steps = _open_channel(args, "PRINTER")
    if steps is None:
        return 1
    shown = set()
    lines = []

    def note(client):
        # runs under the connection's condition: collect, print outside
        for index, message in enumerate(client.messages):
            if index in shown:
                continue
            shown.add(index)
            if message.type == printer.SERVER_CAPS:
                lines.append("CAPS " + ",".join(str(t) for t in message.types))
            elif message.type == printer.ERROR:
                lines.append(f"ERROR {message.code} {message.text or ''}".rstrip())
            elif message.type == printer.DRIVER_STATUS:
                lines.append(f"DRIVER-STATUS {message.status}")
            elif message.type == printer.INSTALL_RESULT:
                lines.append(f"INSTALL-RESULT {message.result}")
            elif message.type == printer.CREATE_JOB:
                lines.append(f"CREATE title={message.title or '-'} format={message.format or '-'}")
        for job in client.closed_jobs():
            if ("job", job.job_id) not in shown:
                shown.add(("job", job.job_id))
                lines.append(f"JOB {job.job_id} {job.size} {job.path}")
        return False

    client = printer.PrinterClient(steps, 1, save_dir=args.save_dir,
                                   create_result=lambda create: args.create_result, delay=args.delay)
    client.client_caps()
    if args.driver_status:
        client.driver_status_request()
    if args.install:
        client.install_driver()
    client.printers([(1, args.printer_name, b"")])
    code = 0
    while True:
        try:
            client.wait(lambda c: note(c) or bool(lines) or c.conn.closed or
                        (args.jobs and len(c.closed_jobs()) >= args.jobs), "printer events",
                        timeout=10 ** 7)
        except AssertionError as error:
            if lines:
                print("\n".join(lines), flush=True)
            print(f"FAIL {error}", file=sys.stderr, flush=True)
            code = 1
            break
        with client.conn._cond:
            out, lines[:] = list(lines), []
        if out:
            print("\n".join(out), flush=True)
        if client.conn.closed or (args.jobs and len(client.closed_jobs()) >= args.jobs):
            break
    client.stop()
    steps.viewer.close()
    return code


def _pair(text, kind=int):
    first, sep, second = text.partition(",")
    try:
        if not sep:
            raise ValueError
        return kind(first), kind(second)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected two numbers like 100,200, got {text!r}") from None


def _keysym(text):
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a keysym like 0xff0d, got {text!r}") from None


class _InOrder(argparse.Action):
    """Keeps the input events in the order the command line gives them."""

    def __call__(self, parser, namespace, values, option_string=None):
        events = getattr(namespace, "events", None) or []
        events.append((self.dest, values))
        namespace.events = events


def _run_input(args):
    """Opens VIDEO (with a ClientInfo, so that positions can be converted)
    and INPUT, prints the server's caps, sends the events in order and the
    answers that came for them."""
    steps = _channel_session(args)
    if steps is None:
        return 1
    video = _open(steps, 1, "VIDEO", "VIDEO")
    if video == 0:
        steps.send_channel(1, channel.frame(messages.VideoClientInfo(
            formats=[], unused2=0, unused3=0, h264_max_width=0, h264_max_height=0, features=[],
            cursor_cache_size=0).encode()))
    if _open(steps, 2, "INPUT", "INPUT") != 0:
        steps.viewer.close()
        return 1
    client = input_channel.InputClient(steps, 2)
    try:
        caps = client.server_caps()
        print("CAPS flag=%d shortcuts=%s types=%s" % (caps.flag, ",".join(caps.shortcuts) or "-",
                                                       ",".join(str(t) for t in caps.accepted_types)), flush=True)
        for kind, value in getattr(args, "events", None) or []:
            if kind == "move":
                client.move(*value)
            elif kind == "click":
                client.click(value)
            elif kind == "type":
                client.type_text(value)
            elif kind == "key":
                client.tap(value)
            elif kind == "wheel":
                client.wheel(*value)
            elif kind == "display":
                client.set_display(value)
            print(f"SENT {kind}", flush=True)
        # the caps again: their answer comes after everything the events caused
        before = len(client.answers())
        client.client_caps()
        answers = client.wait_answers(before + 1, "the closing caps")
    except (ValueError, ConnectionError, TimeoutError, OSError, CodecError) as error:
        print(f"FAIL {error}", file=sys.stderr, flush=True)
        steps.viewer.close()
        return 1
    for answer in answers[1:-1]:
        if isinstance(answer, messages.InputError):
            print(f"ERROR {answer.code} {answer.text or ''}".rstrip())
    print("DONE", flush=True)
    steps.viewer.close()
    return 0


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _run_relay(args):
    """Standard input to the relay, the relay to standard output, until
    the relay ends; then exit status 0."""
    opened = _open_relay(args)
    if opened is None:
        return 1
    steps, pipe = opened
    out = sys.stdout.fileno()
    with steps.conn._cond:
        pipe.sink = lambda data: _write_all(out, data)
        if pipe.buffer:
            _write_all(out, bytes(pipe.buffer))
            pipe.buffer.clear()

    def pump_input():
        try:
            while data := os.read(sys.stdin.fileno(), 65536):
                pipe.send(data)
        except OSError:
            pass
        # the end of the input ends the relay's sending side
        if getattr(pipe, "connection", None) is not None:
            pipe.connection.close()
        else:
            steps.conn.shut_write()

    threading.Thread(target=pump_input, name="relay-input", daemon=True).start()
    steps.conn.wait_for(lambda c: pipe.closed, timeout=10 ** 7, what="the end of the relay")
    return 0


def _run_rfb(args):
    opened = _open_relay(args)
    if opened is None:
        return 1
    steps, pipe = opened
    try:
        init = relay.rfb_handshake(pipe, timeout=args.timeout)
    except (relay.RFBFailure, ConnectionError, TimeoutError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    finally:
        steps.viewer.close()
    print("RFB %d.%d" % init["version"])
    print(f"SIZE {init['width']}x{init['height']}")
    print(f"NAME {init['name']}")
    return 0


def _run_sound(args):
    viewer, outcome = _run_login(args, out=sys.stderr)
    if viewer is None or outcome.result != 0:
        if viewer is not None:
            viewer.close()
        return 1
    steps = session.Session(viewer)
    try:
        result = steps.start_encryption()
        if result != 0:
            print(f"FAIL encryption answered {result}", file=sys.stderr)
            return 1
        steps.start_multichannel()
        samples, rate = sound.record(steps, args.channel, args.seconds, log=lambda text: print(text, flush=True))
    except (CodecError, login.LoginFailure, ConnectionError, TimeoutError, OSError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    finally:
        viewer.close()
    if args.wav:
        sound.write_wav(args.wav, samples, rate)
    frequency = sound.dominant_frequency(samples, rate)
    print(f"PEAK {frequency:.1f} SHARE {sound.tone_share(samples, rate, frequency):.3f} RMS {sound.rms(samples):.4f}")
    return 0


def _run_video(args):
    """Video of the main display until FRAMES frames have come; the last
    picture as PNG."""
    steps = _open_channel(args, "VIDEO")
    if steps is None:
        return 1
    client = video.VideoClient(steps, 1)
    try:
        info = client.hello()
        print("SERVER-INFO version=%d formats=%s features=%s types=%s" % (
            info.version, ",".join(map(str, info.formats)), ",".join(map(str, info.features)),
            ",".join(map(str, info.accepted_types))), flush=True)
        h264 = args.codec == "h264"
        formats = [video.FORMAT_H264, video.FORMAT_YVS] if h264 else [video.FORMAT_YVS]
        displays = client.client_info(formats=formats, cache_slots=args.cache_slots)
        for display_id, x, y, width, height in video.monitors(displays):
            print(f"DISPLAY {display_id} {width}x{height}+{x}+{y}", flush=True)
        bounds = displays.physical_bounds
        width, height = bounds.width, bounds.height
        if width < 1 or height < 1:
            raise ConnectionError(f"the agent describes a screen of {width} x {height}")
        client.start(width, height, display_id=displays.main_display_id,
                     mode=video.MODE_SMOOTH if h264 else None, h264_size=(width, height) if h264 else None)
        client.wait_for(lambda: len(client.frames) >= args.frames, f"{args.frames} frames")
        code, errors = client.finish()
        if code:
            raise ConnectionError(f"ffmpeg failed ({code}): {errors}")
    except (ConnectionError, TimeoutError, OSError, CodecError) as error:
        print(f"FAIL {error}", file=sys.stderr, flush=True)
        client.close()
        steps.viewer.close()
        return 1
    client.close()
    steps.viewer.close()
    for fault in client.faults:
        print(f"FAULT {fault}", flush=True)
    if client.screen is None:
        print("FAIL no picture decoded", file=sys.stderr, flush=True)
        return 1
    with open(args.png, "wb") as out:
        out.write(video.png_bytes(client.screen))
    subtype = client.media_types[-1].subtype if client.media_types else "-"
    print(f"FRAMES {len(client.frames)} PICTURES {client.pictures} SUBTYPE {subtype} "
          f"SIZE {client.screen.shape[1]}x{client.screen.shape[0]}", flush=True)
    return 1 if client.faults else 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m viewer", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser(
        "login", parents=[login_options()],
        help="log in and print the offer, the result and the session token",
        description="Greets the server, sends the intent, chooses a method, answers its "
                    "challenge and prints SERVER-VERSION, ERROR, OFFER, RESULT and TOKEN lines. "
                    "Exit status 0 when the result is 0.")
    test = commands.add_parser(
        "transport-test",
        help="run a session against a transport echo peer",
        description="Sends every channel-zero record and, in multichannel mode, "
                    "channel bytes; checks the echoes and the acknowledgements.")
    test.add_argument("--connect", required=True, type=_host_port, metavar="HOST:PORT")
    test.add_argument("--framing", required=True, choices=("fixed", "varint", "multichannel"))
    test.add_argument("--channels", type=_channels, default=[1, 2, 3],
                      help="data channels in multichannel mode (default 1,2,3)")
    test.add_argument("--bytes", type=int, default=transport_test.MIB * 4,
                      help="bytes per data channel (default 4 MiB)")
    test.add_argument("--priority-channel", type=int, default=None,
                      help="the channel the peer sends at high priority: check that it overtakes")
    test.add_argument("--ack-interval", type=int, default=20000,
                      help="acknowledgement interval asked of the peer, microseconds (0: none)")
    decode = commands.add_parser(
        "decode", help="print one channel message given in hex",
        description="Decodes one message of a channel (without its length prefix) and prints "
                    "its class, its type and every field. Exit status 1 and a FAIL line with the "
                    "result code when it does not decode.")
    decode.add_argument("channel", choices=messages.CHANNELS)
    decode.add_argument("message", type=_hex_message, help="the message bytes in hex; spaces allowed")
    relay_options = argparse.ArgumentParser(add_help=False)
    relay_options.add_argument("--port", type=int, required=True, help="the local service's TCP port")
    relay_options.add_argument("--encrypt", action="store_true",
                               help="relay type 1: record streams under the stream key")
    relay_options.add_argument("--key-file", metavar="FILE",
                               help="the key the owner shares (32 hexadecimal digits, the first line "
                                    "of FILE) instead of the login's stream key")
    relay_options.add_argument("--not-in-place", dest="in_place", action="store_false",
                               help="start the multiplexer and relay a connection to its channel 1")
    commands.add_parser(
        "relay", parents=[login_options(), relay_options],
        help="relay standard input and output to a local service of the agent",
        description="Logs in, asks for a relay to PORT and copies standard input to it and "
                    "it to standard output until the relay ends (for ssh's ProxyCommand). "
                    "The login's lines, a RELAY line and FAIL lines go to standard error.")
    commands.add_parser(
        "rfb", parents=[login_options(), relay_options],
        help="relay to a VNC server and print its desktop size",
        description="Logs in, relays to PORT, runs the RFB handshake without authentication "
                    "and prints RFB, SIZE WxH and NAME lines.")
    printing = commands.add_parser(
        "printer", parents=[login_options()],
        help="announce a printer and save the documents the desktop prints to it",
        description="Logs in, opens the printer channel on channel 1, sends its caps and a "
                    "printer list of one printer and saves every job as DIR/job-<id>.<format>. "
                    "Prints OPEN, CAPS, DRIVER-STATUS, INSTALL-RESULT, ERROR, CREATE and "
                    "'JOB <id> <bytes> <path>' lines until the connection ends or --jobs jobs "
                    "are saved.")
    printing.add_argument("--save-dir", required=True, metavar="DIR")
    printing.add_argument("--printer-name", default="Viewer printer")
    printing.add_argument("--create-result", type=int, default=0,
                          help="the answer to every create request (0 accepts)")
    printing.add_argument("--delay", type=float, default=0.0, help="seconds before each reply")
    printing.add_argument("--jobs", type=int, default=0, help="exit after this many jobs (0: never)")
    printing.add_argument("--driver-status", action="store_true", help="ask for the driver status")
    printing.add_argument("--install", action="store_true", help="ask to install the driver")
    typing = commands.add_parser(
        "input", parents=[login_options()],
        help="send pointer, keyboard, text and wheel events",
        description="Logs in, opens VIDEO on channel 1 (and sends ClientInfo when it is "
                    "taken) and INPUT on channel 2, prints VIDEO, INPUT and CAPS lines, sends the "
                    "events in the order given (a SENT line each), then ClientCaps again and prints "
                    "an ERROR line for every error that came before its answer, and DONE.")
    typing.add_argument("--move", type=_pair, action=_InOrder, metavar="X,Y")
    typing.add_argument("--click", type=int, action=_InOrder, metavar="BUTTON",
                        help="press and release a button (1, 2, 3, 8 or 9)")
    typing.add_argument("--type", type=str, action=_InOrder, metavar="TEXT")
    typing.add_argument("--key", type=_keysym, action=_InOrder, metavar="KEYSYM", help="key down and up")
    typing.add_argument("--wheel", type=lambda text: _pair(text, float), action=_InOrder, metavar="DX,DY")
    typing.add_argument("--display", type=int, action=_InOrder, metavar="ID", help="SetDisplay")
    listen = commands.add_parser(
        "sound", parents=[login_options()],
        help="record the agent's sound for a few seconds",
        description="Logs in, encrypts, goes multichannel, opens the sound channel, asks for Opus "
                    "stereo 48000 Hz and acknowledges SECONDS of samples. Prints FORMATS (the "
                    "offer as subtype/channels/rate/depth), SAMPLES and PEAK <Hz> SHARE <tone "
                    "share> RMS <level>; the login's lines and FAIL lines go to standard error.")
    listen.add_argument("--seconds", type=float, default=3.0, help="sample time to record (default 3)")
    listen.add_argument("--wav", metavar="OUT", help="write the decoded audio as 16-bit WAV")
    listen.add_argument("--channel", type=int, default=3, help="the channel number to open (default 3)")
    watch = commands.add_parser(
        "video", parents=[login_options()],
        help="receive the screen and write it as PNG",
        description="Logs in, opens VIDEO on channel 1, sends ClientHello, ClientInfo and a StartVideo "
                    "for the whole main display (YVS, or H.264 asked as smooth video), acknowledges "
                    "every tracked frame and, after FRAMES frames, writes the decoded screen as PNG. "
                    "Prints SERVER-INFO, DISPLAY <id> <W>x<H>+<X>+<Y>, FAULT lines for anything "
                    "the conversation broke, and FRAMES <n> PICTURES <n> SUBTYPE <code> SIZE <W>x<H>; "
                    "the login's lines and FAIL lines go to standard error. Exit status 1 on a FAIL "
                    "or a FAULT.")
    watch.add_argument("--codec", choices=("yvs", "h264"), default="yvs")
    watch.add_argument("--png", required=True, metavar="OUT")
    watch.add_argument("--frames", type=int, default=1, help="frames to receive (default 1)")
    watch.add_argument("--cache-slots", type=int, default=0, help="cursor-cache slots to announce (default 0)")
    codec = commands.add_parser("yvs", help="the screen codec's decoder")
    codec_commands = codec.add_subparsers(dest="yvs_command", required=True)
    codec_decode = codec_commands.add_parser(
        "decode", help="decode a file of samples and write the last frame as PNG",
        description="Reads samples, each a 4-byte big-endian length and the frame's bytes, "
                    "decodes them in order and writes the last picture. Prints FRAMES, SIZE and "
                    "FACTOR; exit status 1 and a FAIL line when the stream does not decode.")
    codec_decode.add_argument("file")
    codec_decode.add_argument("--png", required=True, metavar="OUT")
    codec_decode.add_argument("--size", type=_size, default=None, metavar="WxH",
                              help="the frame size (default: the first region's)")
    codec_commands.add_parser(
        "serve", help="decode samples from standard input and check them against their sources",
        description="Reads, per frame, a line 'FRAME <width> <height>', width*height*4 bytes of "
                    "B, G, R, X pixels and the length-prefixed sample; answers 'PSNR <dB> DIFFTILES "
                    "<n>' per frame, n counting the tiles wholly inside the frame that differ from "
                    "the exact expectation. A stream that does not decode ends it with a FAIL line "
                    "on standard error and exit status 1.")
    recorded = commands.add_parser("recording", help="session recording files")
    recorded_commands = recorded.add_subparsers(dest="recording_command", required=True)
    recorded_dump = recorded_commands.add_parser(
        "dump", help="print a recording's version, records and trailer",
        description="Prints VERSION, one 'RECORD <timestamp in microseconds> <type> channel=N ...' "
                    "line per record with its payload decoded, NO-END when the end record is "
                    "missing, TRAILER and one 'INFO <key> <type> <value>' line per trailer entry. "
                    "A file a player refuses gives a FAIL line and exit status 1.")
    recorded_dump.add_argument("file")
    recorded_write = recorded_commands.add_parser(
        "write", help="write a recording from a JSON description",
        description="Writes OUT from a JSON description (standard input by default):\n\n"
                    + recording.write_description.__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    recorded_write.add_argument("out")
    recorded_write.add_argument("description", nargs="?", default="-",
                                help="the JSON file (default: standard input)")
    args = parser.parse_args(argv)

    if args.command == "recording":
        return _run_recording(args)

    if args.command == "yvs":
        return _run_yvs(args)

    if args.command == "decode":
        return _run_decode(args)

    if args.command == "relay":
        return _run_relay(args)

    if args.command == "rfb":
        return _run_rfb(args)

    if args.command == "printer":
        return _run_printer(args)

    if args.command == "input":
        return _run_input(args)
    if args.command == "sound":
        return _run_sound(args)
    if args.command == "video":
        return _run_video(args)

    if args.command == "login":
        viewer, outcome = _run_login(args)
        if viewer is None:
            return 1
        viewer.close()
        return 0 if outcome.result == 0 else 1

    host, port = args.connect
    try:
        result = transport_test.run(
            host, port, args.framing, channels=args.channels, size=args.bytes,
            priority_channel=args.priority_channel, ack_interval=args.ack_interval,
            log=lambda text: print(text, flush=True))
    except (transport_test.TransportTestFailure, OSError, TimeoutError) as error:
        print(f"FAIL {error}", file=sys.stderr)
        return 1
    for channel, count in sorted(result.sent.items()):
        print(f"SENT {channel} {count}")
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
