# Peer of tests/modules/HTTPProto/YMIMENodeTest.cpp.
import sys
from multipart.multipart import MultipartParser, parse_options_header
boundary = sys.argv[1].encode()
parts = []
cur = {}
field, value = [], []
def part_begin():
    cur.clear(); cur["headers"] = {}; cur["data"] = b""
def header_field(d, s, e): field.append(d[s:e])
def header_value(d, s, e): value.append(d[s:e])
def header_end():
    cur["headers"][b"".join(field).decode().lower()] = b"".join(value).decode()
    field.clear(); value.clear()
def part_data(d, s, e): cur["data"] += d[s:e]
def part_end(): parts.append(dict(cur))
p = MultipartParser(boundary, {"on_part_begin": part_begin, "on_header_field": header_field,
    "on_header_value": header_value, "on_header_end": header_end, "on_part_data": part_data,
    "on_part_end": part_end})
p.write(sys.stdin.buffer.read())
p.finalize()
for part in parts:
    kind, options = parse_options_header(part["headers"].get("content-disposition", ""))
    print("\t".join([kind.decode(), options.get(b"name", b"").decode(),
                     options[b"filename"].decode() if b"filename" in options else "-",
                     part["headers"].get("content-type", ""), part["data"].hex()]))
