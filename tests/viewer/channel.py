"""The framing of a channel's bytes: a run of messages, each [zigzag varint
length L][L bytes], the same in both directions. A length of 0 is an empty
message."""

from .framing import LengthPrefixedDecoder
from .varint import encode_varint

MESSAGE_CAP = 32 << 20


def frame(message):
    return encode_varint(len(message)) + bytes(message)


class Reassembler(LengthPrefixedDecoder):
    """Cuts a channel's byte stream, fed in pieces of any size, into its
    messages. A length over the cap (checked before any byte of the message
    is kept), a negative length or a malformed length varint cannot be
    resynchronised: `feed` raises it once (-4, or -1 for a length varint
    that does not end within ten bytes), with the messages completed before
    it as `records`, and drops every later byte."""

    drop_after_failure = True

    def __init__(self, cap=MESSAGE_CAP):
        super().__init__(cap)

    def _unit(self, buf, start, end):
        return bytes(buf[start:end])
