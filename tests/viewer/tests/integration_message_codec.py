"""The message table against the agent's own codec, both ways.

The agent's codec tool (its path in VKP_MESSAGE_CODEC_TOOL) reads lines
"<channel> <hex>", decodes each message, encodes it again and answers
"OK <hex>" or "ERR <code>". Three checks per row:

- what the viewer encodes, the agent re-encodes to the same bytes (for a
  capability dictionary of several entries, whose order is the writer's,
  to bytes that decode to the same fields);
- what the agent makes of the row's bytes is the viewer's own re-encoding
  of them, and decodes to the row's fields;
- a row that must fail fails in the agent with the same code.

Rows where the agent is known to be wrong are listed with the reason and
run as expected failures, so that a mended agent shows up as an
unexpected success.
"""

import os
import subprocess
import unittest

from viewer import messages
from viewer.errors import CodecError
from viewer.tests.message_table import ROWS

TOOL = os.environ.get("VKP_MESSAGE_CODEC_TOOL")

# row name -> why the agent's answer is wrong
AGENT_FAULTS = {}

_ANSWERS = {}


def agent_answers(pairs):
    """The tool's answers to (channel, bytes) pairs, asked in one run."""
    missing = [pair for pair in dict.fromkeys(pairs) if pair not in _ANSWERS]
    if missing:
        lines = "".join(f"{channel} {wire.hex()}\n" for channel, wire in missing)
        done = subprocess.run([TOOL], input=lines, capture_output=True, text=True, timeout=120, check=True)
        answers = done.stdout.splitlines()
        if len(answers) != len(missing):
            raise AssertionError(f"{len(missing)} lines sent, {len(answers)} answered: {done.stderr}")
        for pair, answer in zip(missing, answers):
            word, _, value = answer.partition(" ")
            if word == "OK":
                _ANSWERS[pair] = bytes.fromhex(value)
            elif word == "ERR":
                _ANSWERS[pair] = int(value)
            else:
                raise AssertionError(f"unexpected answer {answer!r}")
    return [_ANSWERS[pair] for pair in pairs]


def _message(row):
    return messages.message_class(row.channel, row.type)(**row.fields)


def check_row(case, row):
    """Every check the row allows, as subtests of `case`."""
    if row.result:
        (answer,) = agent_answers([(row.channel, row.wire)])
        case.assertEqual(answer, row.result, "the agent's result code")
        return
    expected = _message(row)
    if not row.decode_only:
        wire = expected.encode()
        (answer,) = agent_answers([(row.channel, wire)])
        case.assertIsInstance(answer, bytes, "the agent decodes what the viewer encodes")
        if row.wire is not None:
            case.assertEqual(answer.hex(), wire.hex(), "the agent re-encodes the viewer's bytes")
        case.assertEqual(messages.decode(row.channel, answer), expected)
    if row.wire is not None:
        (answer,) = agent_answers([(row.channel, row.wire)])
        case.assertIsInstance(answer, bytes, "the agent decodes the row's bytes")
        if not row.decode_only:
            case.assertEqual(messages.decode(row.channel, answer), expected)
        # a peer's form of a row (decode_only) may hold what no writer writes, such as a tablet
        # key without its mask bit: only the re-encoding is compared
        case.assertEqual(answer.hex(), messages.decode(row.channel, row.wire).encode().hex(),
                         "the agent writes what the viewer writes")


@unittest.skipUnless(TOOL, "VKP_MESSAGE_CODEC_TOOL is not set")
class AgentCodecTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pairs = []
        for row in ROWS:
            if row.wire is not None:
                pairs.append((row.channel, row.wire))
            if not row.result and not row.decode_only:
                pairs.append((row.channel, _message(row).encode()))
        agent_answers(pairs)

    def test_rows(self):
        for row in ROWS:
            if row.name in AGENT_FAULTS:
                continue
            with self.subTest(row.name):
                try:
                    check_row(self, row)
                except CodecError as error:
                    self.fail(f"the viewer does not decode the agent's bytes: {error}")

    def test_every_fault_names_a_row(self):
        self.assertLessEqual(set(AGENT_FAULTS), {row.name for row in ROWS})


@unittest.skipUnless(TOOL, "VKP_MESSAGE_CODEC_TOOL is not set")
class AgentFaultTest(unittest.TestCase):
    """One expected failure per row the agent gets wrong."""


def _fault_test(row, reason):
    def test(self):
        check_row(self, row)
    test.__doc__ = f"{row.name}: {reason}"
    return unittest.expectedFailure(test)


for _index, _row in enumerate(row for row in ROWS if row.name in AGENT_FAULTS):
    setattr(AgentFaultTest, f"test_fault_{_index}", _fault_test(_row, AGENT_FAULTS[_row.name]))


if __name__ == "__main__":
    unittest.main()
