#!/usr/bin/env python3
"""Independent STUN checks (RFC 5389) for the negotiation suite.

Commands, one per line of standard input:
check HEX KEY      verify length field, MESSAGE-INTEGRITY (HMAC-SHA1 keyed with
                   KEY) and FINGERPRINT (CRC-32 xor 0x5354554E); print the
                   attributes as "type=hexvalue" lines, then "ok".
request UFRAG_PAIR KEY TID
                   print the hex of a Binding request with USERNAME, ICE-CONTROLLING,
                   USE-CANDIDATE, MESSAGE-INTEGRITY and FINGERPRINT.
response KEY TID   print the hex of a Binding success response with
                   XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY and FINGERPRINT.
"""
import hmac
import hashlib
import struct
import sys
import zlib

COOKIE = 0x2112A442


def attrs(body):
    out, i = [], 0
    while i + 4 <= len(body):
        t, n = struct.unpack(">HH", body[i:i + 4])
        out.append((i, t, body[i + 4:i + 4 + n]))
        i += 4 + ((n + 3) & ~3)
    return out


def check(msg, key):
    typ, length, cookie = struct.unpack(">HHI", msg[:8])
    assert length == len(msg) - 20, "length field %d, datagram %d" % (length, len(msg))
    assert cookie == COOKIE, "magic cookie"
    found = attrs(msg[20:])
    mi = [a for a in found if a[1] == 0x0008]
    fp = [a for a in found if a[1] == 0x8028]
    assert len(mi) == 1 and len(fp) == 1, "one integrity and one fingerprint"
    assert found[-1][1] == 0x8028 and found[-2][1] == 0x0008, "integrity then fingerprint, last"
    mi_at = 20 + mi[0][0]
    head = bytearray(msg[:mi_at])
    struct.pack_into(">H", head, 2, mi_at - 20 + 24)
    want = hmac.new(key.encode(), bytes(head), hashlib.sha1).digest()
    assert mi[0][2] == want, "MESSAGE-INTEGRITY"
    fp_at = 20 + fp[0][0]
    crc = (zlib.crc32(msg[:fp_at]) ^ 0x5354554E) & 0xFFFFFFFF
    assert struct.unpack(">I", fp[0][2])[0] == crc, "FINGERPRINT"
    print("type=%04x" % typ)
    for _, t, v in found:
        print("%04x=%s" % (t, v.hex()))
    print("ok")


def attr(t, v):
    return struct.pack(">HH", t, len(v)) + v + b"\0" * (((len(v) + 3) & ~3) - len(v))


def seal(typ, tid, body, key):
    head = struct.pack(">HHI", typ, len(body) + 24, COOKIE) + tid
    mi = hmac.new(key.encode(), head + body, hashlib.sha1).digest()
    body += attr(0x0008, mi)
    head = struct.pack(">HHI", typ, len(body) + 8, COOKIE) + tid
    crc = (zlib.crc32(head + body) ^ 0x5354554E) & 0xFFFFFFFF
    body += attr(0x8028, struct.pack(">I", crc))
    return struct.pack(">HHI", typ, len(body), COOKIE) + tid + body


def run(args):
    mode = args[0]
    if mode == "check":
        check(bytes.fromhex(args[1]), args[2])
    elif mode == "request":
        body = attr(0x0006, args[1].encode()) + attr(0x802A, b"12345678") + attr(0x0025, b"")
        print(seal(0x0001, args[3].encode(), body, args[2]).hex())
    elif mode == "response":
        mapped = struct.pack(">BBHI", 0, 1, 5000 ^ 0x2112, 0x7F000001 ^ COOKIE)
        print(seal(0x0101, args[2].encode(), attr(0x0020, mapped), args[1]).hex())


def main():
    # One command per line of standard input; each answer ends with "--end--".
    for line in sys.stdin:
        args = line.split()
        if not args:
            continue
        try:
            run(args)
        except AssertionError as e:
            print("FAILED: %s" % e)
        print("--end--", flush=True)


if __name__ == "__main__":
    main()
