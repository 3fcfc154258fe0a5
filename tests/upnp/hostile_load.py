#!/usr/bin/python3
"""One phase of hostile load against the renderer, from the namespace of the
attackers (addresses given on the command line, already on the interface).
Prints "key=value" lines after a line "OBSERVED" for the calling test.

usage: hostile_load.py <interface> <device address> <device port> <phase>
                       <first attacker address> [more attacker addresses...]
phases: slow-header, slow-body (every address opens its share of
        --connections), msearch, subscribe, soap
"""
import os
import selectors
import socket
import struct
import sys
import threading
import time

IFACE, HOST, PORT, PHASE = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ADDRS = sys.argv[5:]
HOLD_SECONDS = 9.0       # longer than the front's deadline
AVT_CONTROL = "/_urn:schemas-upnp-org:service:AVTransport_control"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
EVENT_URLS = ["/_urn:schemas-upnp-org:service:%s_event" % s
              for s in ("AVTransport", "ConnectionManager", "RenderingControl", "GeneralControl")]


def connect_from(addr, timeout=5):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((addr, 0))
    s.connect((HOST, PORT))
    return s


def slow(connections, body):
    """Opens `connections` connections spread over ADDRS and trickles a
    request on each, one line (or one body byte) a second, reopening a slot
    whose connection the device closed. A connection closed within a second
    of opening counts as refused; the time each one stayed open is kept."""
    head = (b"POST " + AVT_CONTROL.encode() + b" HTTP/1.1\r\nHost: x\r\n"
            b"Content-Type: text/xml\r\nSOAPACTION: \"" + AVT.encode() + b"#Play\"\r\n"
            b"Content-Length: 1000\r\n\r\n") if body else b"GET /description.xml HTTP/1.1\r\n"
    sel = selectors.DefaultSelector()
    slots = [{"addr": ADDRS[i % len(ADDRS)], "sock": None, "opened": 0.0, "next": 0.0}
             for i in range(connections)]
    seen = {"opened": 0, "refused": 0, "closedByDevice": 0, "answered": 0,
            "maxHeldMs": 0, "stillOpen": 0, "connectErrors": 0}
    start = time.monotonic()
    end = start + HOLD_SECONDS

    def close_slot(slot, now, by_device):
        sel.unregister(slot["sock"])
        slot["sock"].close()
        slot["sock"] = None
        held = now - slot["opened"]
        if by_device:
            seen["closedByDevice"] += 1
            if held < 1.0:
                seen["refused"] += 1
            seen["maxHeldMs"] = max(seen["maxHeldMs"], int(held * 1000))
        slot["next"] = now + 0.5

    last_tick = 0.0
    while True:
        now = time.monotonic()
        if now >= end:
            break
        for slot in slots:
            if slot["sock"] is None and now >= slot["next"]:
                try:
                    s = connect_from(slot["addr"], timeout=2)
                    s.sendall(head)
                    s.setblocking(False)
                except OSError:
                    seen["connectErrors"] += 1
                    slot["next"] = now + 0.5
                    continue
                slot["sock"], slot["opened"] = s, now
                seen["opened"] += 1
                sel.register(s, selectors.EVENT_READ, slot)
        if now - last_tick >= 1.0:
            last_tick = now
            for slot in slots:
                if slot["sock"] is not None:
                    try:
                        slot["sock"].send(b"x" if body else b"X-Slow: 1\r\n")
                    except OSError:
                        pass
        for key, _ in sel.select(timeout=0.05):
            slot = key.data
            try:
                data = slot["sock"].recv(4096)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/"):
                seen["answered"] += 1
            close_slot(slot, time.monotonic(), True)
    seen["stillOpen"] = sum(1 for s in slots if s["sock"] is not None)
    for slot in slots:
        if slot["sock"] is not None:
            slot["sock"].close()
    return seen


def msearch(seconds=8.0):
    """Multicast M-SEARCH as fast as one socket sends, replies drained."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ADDRS[0]))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    s.bind((ADDRS[0], 0))
    s.setblocking(False)
    msg = (b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
           b"MX: 1\r\nST: ssdp:all\r\n\r\n")
    sent = replies = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(200):
            try:
                s.sendto(msg, ("239.255.255.250", 1900))
                sent += 1
            except BlockingIOError:
                time.sleep(0.001)
        try:
            while True:
                s.recv(2048)
                replies += 1
        except BlockingIOError:
            pass
    time.sleep(1.5)  # the last answers (MX 1)
    try:
        while True:
            s.recv(2048)
            replies += 1
    except BlockingIOError:
        pass
    return {"sent": sent, "replies": replies, "seconds": seconds}


def request(addr, raw, timeout=5):
    """Sends one raw request from addr; returns the status (0: no answer)."""
    try:
        with connect_from(addr, timeout) as s:
            s.sendall(raw)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return 0, b""
    if not data.startswith(b"HTTP/"):
        return 0, b""
    return int(data.split(b" ", 2)[1]), data


def subscribe(addr, path, timeout_header):
    raw = (f"SUBSCRIBE {path} HTTP/1.1\r\nHOST: {HOST}:{PORT}\r\n"
           f"CALLBACK: <http://{addr}:9/cb>\r\nNT: upnp:event\r\n"
           f"TIMEOUT: {timeout_header}\r\nContent-Length: 0\r\n\r\n").encode()
    return request(addr, raw)[0]


def subscriptions(total=1000, workers=8):
    """`total` SUBSCRIBE requests over the four services from every address,
    each asking for a short life; then, after those lives ended, one more."""
    statuses = {}
    lock = threading.Lock()
    counter = iter(range(total))

    def worker(n):
        addr = ADDRS[n % len(ADDRS)]
        for i in counter:
            st = subscribe(addr, EVENT_URLS[i % 4], "Second-4")
            with lock:
                statuses[st] = statuses.get(st, 0) + 1
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(workers)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - start
    # Once those lives have ended, new subscribers must find room again
    # (within the device's sweep period).
    expired = time.monotonic() + 5.0
    room = None
    while time.monotonic() < expired + 15.0:
        time.sleep(0.5)
        if time.monotonic() >= expired and subscribe(ADDRS[0], EVENT_URLS[0], "Second-300") == 200:
            room = time.monotonic() - expired
            break
    after = [subscribe(ADDRS[0], EVENT_URLS[i % 4], "Second-300") for i in range(1, 8)]
    return {"sent": total, "seconds": round(took, 2),
            "statuses": sorted(f"{k}:{v}" for k, v in statuses.items()),
            "accepted": statuses.get(200, 0),
            "roomAfterExpirySeconds": "none" if room is None else round(room, 1),
            "afterExpiry": ",".join(str(a) for a in after)}


def soap():
    """The malformed and oversized requests of hostile_requests.py, plus a
    2 MB body, 200,000 nested elements, invalid UTF-8, and a Play from an
    address that never paired."""
    sys.argv = [sys.argv[0], IFACE, HOST, str(PORT)]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import hostile_requests as hr
    token = hr.answer_value(hr.action("cms", "GetAuthorization", [])[1], "Token") or ""
    statuses = {}
    for send in hr.hostile_cases(token):
        try:
            code, _ = send()
        except OSError:
            code = 0
        statuses[code] = statuses.get(code, 0) + 1
    seen = {"sent": sum(statuses.values()),
            "statuses": sorted(f"{k}:{v}" for k, v in statuses.items())}
    seen["twoMegabytes"] = hr.action("avt", "SetAVTransportURI",
                                     [("CurrentURI", "u" * 2_000_000),
                                      ("CurrentURIMetaData", "")])[0]
    seen["nested"] = hr.post(AVT_CONTROL, f'"{AVT}#Seek"', "<a>" * 200000 + "</a>" * 200000)[0]
    seen["invalidUtf8"] = hr.post(AVT_CONTROL, f'"{AVT}#Seek"',
                                  hr.envelope("avt", "Seek", [("Unit", "\udcff\udcfe")]))[0]
    body = hr.envelope("avt", "Play", [("InstanceID", "0"), ("Speed", "1")]).encode()
    status, data = request(ADDRS[-1], (
        f"POST {AVT_CONTROL} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n"
        f"Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"{AVT}#Play\"\r\n"
        f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
    code, _ = hr.fault(data.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace"))
    seen["unpairedPlay"] = f"{status} {code}"
    return seen


def main():
    if PHASE == "slow-header":
        seen = slow(int(os.environ.get("CONNECTIONS", "60")), body=False)
    elif PHASE == "slow-body":
        seen = slow(int(os.environ.get("CONNECTIONS", "60")), body=True)
    elif PHASE == "slow-mixed":
        half = int(os.environ.get("CONNECTIONS", "200")) // 2
        result = {}
        def run(body, key):
            result[key] = slow(half, body)
        ts = [threading.Thread(target=run, args=(b, k)) for b, k in ((False, "h"), (True, "b"))]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        seen = {k: (max(result["h"][k], result["b"][k]) if k == "maxHeldMs"
                    else result["h"][k] + result["b"][k]) for k in result["h"]}
    elif PHASE == "msearch":
        seen = msearch()
    elif PHASE == "subscribe":
        seen = subscriptions()
    elif PHASE == "soap":
        seen = soap()
    else:
        print("unknown phase", PHASE)
        return 2
    print("OBSERVED")
    for k, v in seen.items():
        print(f"{k}={','.join(v) if isinstance(v, list) else v}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
