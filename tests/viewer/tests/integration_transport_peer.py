"""Integration test: the viewer against the agent's transport test program.

The program (path in VKP_TRANSPORT_PEER) listens on a kernel-chosen
loopback port, prints "PORT <n>", serves one connection in the framing
given on its command line, echoes every command and channel byte, and at
the peer's close prints "RTT <us>" and "RECEIVED <channel> <bytes>" lines
and exits 0.  Without the variable the test is skipped, unless CI is set.
"""

import os
import re
import unittest

from viewer import transport_test
from viewer.tests.peer_process import PeerProcess, program_from_environment

PEER = os.environ.get("VKP_TRANSPORT_PEER")
PRIORITY_CHANNEL = 3


class TransportPeerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program_from_environment("VKP_TRANSPORT_PEER", "VKPTransportPeer")

    def session(self, framing, *args):
        peer = PeerProcess(PEER, "--framing", framing, *args)
        self.addCleanup(peer.kill)
        port = peer.port()
        result = transport_test.run("127.0.0.1", port, framing,
                                    priority_channel=PRIORITY_CHANNEL if framing == "multichannel" else None)
        code, out, err = peer.finish()
        self.assertEqual(code, 0, f"exit code {code}; stderr: {err}")
        self.assertFalse([line for line in err if line.startswith("ERROR")], err)

        report = out[out.index(f"PORT {port}") + 1:]
        rtt_lines = [line for line in report if line.startswith("RTT ")]
        self.assertEqual(len(rtt_lines), 1, report)
        received_lines = [line for line in report if line.startswith("RECEIVED ")]
        self.assertLess(report.index(rtt_lines[0]), report.index(received_lines[0]), report)
        rtt = int(rtt_lines[0].split()[1])
        received = {}
        for line in received_lines:
            match = re.fullmatch(r"RECEIVED (-?\d+) (\d+)", line)
            self.assertIsNotNone(match, line)
            received[int(match.group(1))] = int(match.group(2))
        expected = {channel: count for channel, count in result.sent.items() if count}
        self.assertEqual(received, expected)
        return result, rtt

    def test_fixed_framing(self):
        _, rtt = self.session("fixed")
        self.assertEqual(rtt, -1)

    def test_varint_framing(self):
        _, rtt = self.session("varint")
        self.assertEqual(rtt, -1)

    def test_multichannel(self):
        result, rtt = self.session("multichannel", "--priority", f"{PRIORITY_CHANNEL}=9")
        self.assertTrue(result.peer_requested_acks, "the program never asked for acknowledgements")
        self.assertTrue(result.acked_everything)
        self.assertTrue(result.priority_checked)
        # the last acknowledgement matched the program's last packet exactly
        self.assertGreaterEqual(rtt, 0)


if __name__ == "__main__":
    unittest.main()
