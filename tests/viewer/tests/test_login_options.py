import contextlib
import io
import os
import tempfile
import unittest

from viewer import __main__ as cli
from viewer import login


class LoginOptionsTest(unittest.TestCase):
    def parse(self, *args):
        return cli.login_options().parse_args(list(args))

    def test_versions_and_intents(self):
        for text, version in (("1.2", (1, 2, 0)), ("2.0", (2, 0, 0)), ("1.4.7", (1, 4, 7))):
            with self.subTest(text):
                self.assertEqual(self.parse("--unix", "s", "--version", text).version, version)
        for text, intent in (("101", 101), ("102", 102), ("none", None), ("", None)):
            with self.subTest(intent=text):
                self.assertEqual(self.parse("--unix", "s", "--intent", text).intent, intent)
        bad_lines = [("--unix", "s", "--version", "1"), ("--unix", "s", "--version", "1.x"),
                     ("--unix", "s", "--intent", "300"), ("--unix", "s", "--intent", "rc"),
                     ("--version", "1.4"), ("--unix", "s", "--connect", "127.0.0.1:1")]
        for bad in bad_lines:
            with self.subTest(bad=bad):
                with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit):
                    self.parse(*bad)

    def test_secrets_come_from_files_or_the_environment_only(self):
        with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit):
            self.parse("--unix", "s", "--password", "x")
        with tempfile.NamedTemporaryFile("w", prefix="wt-23v-", delete=False) as file:
            file.write("s\u00e9cret\r\nsecond line\n")
        self.addCleanup(os.unlink, file.name)
        args = self.parse("--unix", "s", "--password-file", file.name, "--token-env", "WT23V_UNSET_TOKEN")
        self.assertEqual(cli._secret(args, "password"), "s\u00e9cret")
        os.environ.pop("WT23V_UNSET_TOKEN", None)
        with self.assertRaises(SystemExit):
            cli._secret(args, "token")

    def test_credentials_never_show_their_secrets(self):
        text = repr(login.Credentials("alice", "hunter2", b"\x01" * 64))
        self.assertIn("alice", text)
        self.assertNotIn("hunter2", text)
        self.assertNotIn("0101", text)

    def test_methods_and_their_exchange_by_version(self):
        cases = [
            ((1, 2, 0), {0: 0, 2: 0, 3: 0, 8: 0, 4: 1, 5: 2, 6: 2, 9: 2}),
            ((1, 3, 0), {0: 0, 2: 0, 3: 0, 8: 0, 4: 1, 5: 2, 6: 2, 9: 2}),
            ((1, 4, 0), {0: 2, 2: 2, 3: 2, 8: 2, 4: 1, 5: 2, 6: 2, 9: 2}),
            ((2, 0, 0), {0: 2, 2: 2, 3: 2, 8: 2, 4: 1, 5: 2, 6: 2, 9: 2}),
        ]
        for version, exchanges in cases:
            with self.subTest(version=version):
                self.assertEqual({m: login.uses_exchange(m, version) for m in exchanges}, exchanges)
        self.assertEqual([login.is_switching(v) for v, _ in cases], [False, True, True, True])
        self.assertEqual([login.is_new(v) for v, _ in cases], [False, False, True, True])


if __name__ == "__main__":
    unittest.main()
