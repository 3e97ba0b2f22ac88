import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class IntegrationHarnessTest(unittest.TestCase):
    """The integration test itself, run against the Python stand-in of the
    transport test program, so that it keeps working where the C++ program
    is not built."""

    def test_integration_suite_passes_against_the_stand_in(self):
        env = dict(os.environ, VKP_TRANSPORT_PEER=os.path.join(HERE, "fake_transport_peer.py"))
        run = subprocess.run(
            [sys.executable, "-m", "unittest", "viewer.tests.integration_transport_peer"],
            cwd=os.path.join(HERE, "..", ".."), env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr[-4000:])
        self.assertIn("OK", run.stderr)
        self.assertNotIn("skipped", run.stderr)


if __name__ == "__main__":
    unittest.main()
