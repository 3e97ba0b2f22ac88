"""Cutting one byte stream into pieces, as a socket may deliver it."""

import random


def cut_plans(length, sizes=range(1, 65), random_plans=20, seed=7):
    """(name, list of piece lengths) covering the stream: every fixed chunk
    size, then random cuts that include empty pieces."""
    for size in sizes:
        yield f"chunks of {size}", [size] * (length // size + 1)
    rng = random.Random(seed)
    for index in range(random_plans):
        plan, total = [], 0
        while total < length:
            piece = rng.choice((0, 1, 2, 3, rng.randint(1, 300)))
            plan.append(piece)
            total += piece
        yield f"random cut {index}", plan


def feed_in_pieces(decoder, stream, plan):
    out = []
    pos = 0
    for piece in plan:
        out.extend(decoder.feed(stream[pos:pos + piece]))
        pos += piece
    out.extend(decoder.feed(stream[pos:]))
    return out


def check_every_cut(test, make_decoder, stream, expected, plans):
    """Under each plan a new decoder hands back `expected` and keeps
    nothing."""
    for name, plan in plans:
        with test.subTest(name):
            decoder = make_decoder()
            test.assertEqual(feed_in_pieces(decoder, stream, plan), expected)
            test.assertEqual(decoder.pending(), 0)
