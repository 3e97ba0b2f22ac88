import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class IntegrationHarnessTest(unittest.TestCase):
    """The integration tests themselves, run against the Python stand-ins
    of the C++ test programs, so that they keep working where the programs
    are not built."""

    SUITES = [
        ("viewer.tests.integration_transport_peer", "VKP_TRANSPORT_PEER", "fake_transport_peer.py"),
        ("viewer.tests.integration_server_host", "VKP_SERVER_TEST_HOST", "fake_server_host.py"),
    ]

    def test_integration_suites_pass_against_the_stand_ins(self):
        for suite, variable, stand_in in self.SUITES:
            with self.subTest(suite):
                env = dict(os.environ, **{variable: os.path.join(HERE, stand_in)})
                run = subprocess.run(
                    [sys.executable, "-m", "unittest", suite],
                    cwd=os.path.join(HERE, "..", ".."), env=env, capture_output=True, text=True, timeout=600)
                self.assertEqual(run.returncode, 0, run.stderr[-4000:])
                self.assertIn("OK", run.stderr)
                self.assertNotIn("skipped", run.stderr)


if __name__ == "__main__":
    unittest.main()
