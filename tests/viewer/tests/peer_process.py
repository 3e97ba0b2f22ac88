"""A test program run as a peer: its output lines gathered on two threads,
its readiness line waited for, and its stop by its own process id."""

import os
import re
import signal
import subprocess
import threading
import unittest


def program_from_environment(variable, target):
    """The path of a C++ test program from the environment; without it the
    test is skipped, or fails when CI is set."""
    path = os.environ.get(variable)
    if not path:
        if os.environ.get("CI"):
            raise AssertionError(f"{variable} is not set")
        raise unittest.SkipTest(f"{variable} is not set (the path of the {target} program)")
    return path


class PeerProcess:
    def __init__(self, *command, env=None):
        self.proc = subprocess.Popen(list(command), stdin=subprocess.DEVNULL, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     errors="backslashreplace")
        self.cond = threading.Condition()
        self.stdout = []
        self.stderr = []
        self.readers = [
            threading.Thread(target=self._gather, args=(self.proc.stdout, self.stdout), daemon=True),
            threading.Thread(target=self._gather, args=(self.proc.stderr, self.stderr), daemon=True),
        ]
        for reader in self.readers:
            reader.start()

    def _gather(self, pipe, lines):
        for line in pipe:
            with self.cond:
                lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            lines.append(None)
            self.cond.notify_all()

    def wait_stdout(self, predicate, timeout=60.0, what="an output line"):
        """Waits until predicate(lines so far) answers something other than
        None and returns that; fails when the program's output ends first."""
        found = []

        def ready():
            value = predicate([line for line in self.stdout if line is not None])
            if value is not None:
                found.append(value)
                return True
            return bool(self.stdout) and self.stdout[-1] is None

        with self.cond:
            if not self.cond.wait_for(ready, timeout):
                raise AssertionError(f"no {what} within {timeout} s; stdout: {self.stdout[-20:]}")
        if not found:
            raise AssertionError(f"program ended without {what}; stderr: {self.errors()[-20:]}")
        return found[0]

    def ready_line(self, pattern, timeout=60.0):
        """The match of the first line that matches pattern entirely."""
        regex = re.compile(pattern)

        def match(lines):
            for line in lines:
                found = regex.fullmatch(line)
                if found:
                    return found
            return None

        return self.wait_stdout(match, timeout, f"line like {pattern!r}")

    def port(self, timeout=60.0):
        """The port of the "PORT <n>" line; fails when the program ends first."""
        return int(self.ready_line(r"PORT (\d+)", timeout).group(1))

    def errors(self):
        with self.cond:
            return [line for line in self.stderr if line is not None]

    def terminate(self, timeout=60.0):
        """SIGTERM to the program's own id; its exit code."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        return self.finish(timeout)[0]

    def finish(self, timeout=60.0):
        code = self.proc.wait(timeout)
        for reader in self.readers:
            reader.join(timeout)
        return code, [line for line in self.stdout if line is not None], \
            [line for line in self.stderr if line is not None]

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for reader in self.readers:
            reader.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
