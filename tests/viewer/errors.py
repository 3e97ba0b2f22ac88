"""Result codes shared by the decoders (the agent's own numbers)."""

FAILED = -1          # malformed input
CANCELLED = -3
OVERFLOW = -4        # a count or length out of range
INCOMPLETE = -6
NOT_IMPLEMENTED = -7
INSUFFICIENT_DATA = -10


class CodecError(Exception):
    """A decode or encode that failed with one of the codes above.

    Incremental decoders never raise for "not enough bytes yet"; a
    CodecError from them means the stream is broken for good.
    """

    def __init__(self, code, text):
        super().__init__(f"{text} ({code})")
        self.code = code
        self.text = text
        self.records = []
