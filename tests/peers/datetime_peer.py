# Peer of tests/foundation/YDateTest.cpp:
# The peer. First line: Python's own offsets of the 2001 and 1904 epochs from 1970, from its
# calendar. Then per request
# T <t> <our seconds since 2001> <our seconds since 1904> <our HTTP text, hex>
# one line of fields separated by "|":
# 0 UTC split of trunc(t)   1 Berlin split of trunc(t)   2 UTC split of the double t itself
# (datetime floors: it keeps the fraction as microseconds)   3 "exact" when our two epoch readings
# name exactly the instant t (rational arithmetic), else "inexact"   4 formatdate(trunc(t),
# usegmt=True), "ERR" when Python cannot   5 parsedate_to_datetime of our text as Unix seconds,
# "NAIVE" for a reading without a zone, "ERR" when Python rejects it   6, 7 the Unix seconds of
# the Berlin split read back with fold 0 and fold 1 (they differ only in a repeated hour)
# and per request
# C <year> <month> <day> <hour> <minute> <second>
# the Unix seconds of that Berlin wall-clock time with fold 0 and fold 1, separated by "|".
# A split is "year month day hour minute second weekday" (Sunday 0). Years outside Python's 1-9999
# are split by moving the instant by whole 400-year cycles (146097 days, which also keeps the
# weekday) into its range and moving the year back.
import sys, math, email.utils as u
from datetime import datetime, timezone
from fractions import Fraction
from zoneinfo import ZoneInfo
UTC = timezone.utc
BERLIN = ZoneInfo("Europe/Berlin")
def ts(*a):
    return int(datetime(*a, tzinfo=UTC).timestamp())
OFF2001 = ts(2001, 1, 1) - ts(1970, 1, 1)
OFF1904 = ts(1970, 1, 1) - ts(1904, 1, 1)
CYCLE = 146097 * 86400
LOW, HIGH = ts(1, 1, 3), ts(9999, 12, 29)
LOWBASE, HIGHBASE = ts(401, 1, 1), ts(2001, 1, 1)
def shift(t):
    if t < LOW:
        return int((t - LOWBASE) // CYCLE)
    if t > HIGH:
        return int((t - HIGHBASE) // CYCLE)
    return 0
def split(t, zone):
    k = shift(t)
    d = datetime.fromtimestamp(t - k * CYCLE, zone)
    return d, k, "%d %d %d %d %d %d %d" % (d.year + 400 * k, d.month, d.day, d.hour, d.minute,
                                           d.second, d.isoweekday() % 7)
def folds(d, k):
    return "|".join(str(int(d.replace(fold=f).timestamp()) + k * CYCLE) for f in (0, 1))
def reading(text):
    try:
        d = u.parsedate_to_datetime(text)
    except Exception:
        return "ERR"
    return "NAIVE" if d.tzinfo is None else str(int(d.timestamp()))
print(OFF2001, OFF1904)
for line in sys.stdin:
    f = line.split()
    if f[0] == "T":
        t, ref, s1904 = float(f[1]), float(f[2]), float(f[3])
        ours = bytes.fromhex(f[4]).decode() if f[4] != "-" else ""
        ti = math.trunc(t)
        out = [split(ti, UTC)[2]]
        d, k, text = split(ti, BERLIN)
        out.append(text)
        out.append(split(t, UTC)[2])
        exact = Fraction(ref) + OFF2001 == Fraction(t) and Fraction(s1904) - OFF1904 == Fraction(t)
        out.append("exact" if exact else "inexact")
        try:
            out.append(u.formatdate(ti, usegmt=True))
        except Exception:
            out.append("ERR")
        out.append(reading(ours))
        out.append(folds(d, k))
        print("|".join(out))
    elif f[0] == "C":
        y, mo, da, h, mi, s = map(int, f[1:7])
        print(folds(datetime(y, mo, da, h, mi, s, tzinfo=BERLIN), 0))
    elif f[0] == "P":
        print(reading(bytes.fromhex(f[1]).decode() if f[1] != "-" else ""))
