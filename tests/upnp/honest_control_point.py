#!/usr/bin/python3
"""An honest control point that keeps using the renderer while others attack
it: twice a second it fetches the description, reads the token, pairs and asks
for the transport state, each on a fresh connection with a 5 s bound. Prints
one line per request, "T <monotonic seconds> <request> <milliseconds> <status>
<ok>", until the stop file appears.

usage: honest_control_point.py <interface> <device address> <device port> <stop file>
"""
import os
import socket
import sys
import time
import xml.etree.ElementTree as ET

HOST, PORT, STOP = sys.argv[2], int(sys.argv[3]), sys.argv[4]
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
CMS = ("/_urn:schemas-upnp-org:service:ConnectionManager_control",
       "urn:schemas-upnp-org:service:ConnectionManager:1")
AVT = ("/_urn:schemas-upnp-org:service:AVTransport_control",
       "urn:schemas-upnp-org:service:AVTransport:1")


def exchange(raw):
    with socket.create_connection((HOST, PORT), timeout=5) as s:
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, data.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace")


def soap(service, action, args):
    inner = "".join(f"<{k}>{v}</{k}>" for k, v in args)
    body = (f'<?xml version="1.0"?><s:Envelope xmlns:s="{ENV}" '
            f's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{service[1]}">{inner}</u:{action}></s:Body></s:Envelope>'
            ).encode()
    return exchange((f"POST {service[0]} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n"
                     f"Content-Type: text/xml; charset=\"utf-8\"\r\n"
                     f"SOAPACTION: \"{service[1]}#{action}\"\r\n"
                     f"Content-Length: {len(body)}\r\n\r\n").encode() + body)


def value(body, name):
    try:
        for el in ET.fromstring(body).iter():
            if el.tag == name or el.tag.endswith("}" + name):
                return el.text or ""
    except ET.ParseError:
        pass
    return None


def timed(name, call, check):
    start = time.monotonic()
    try:
        status, body = call()
    except OSError:
        status, body = 0, ""
    ms = (time.monotonic() - start) * 1000
    ok = status == 200 and check(body)
    print(f"T {start:.3f} {name} {ms:.1f} {status} {int(ok)}", flush=True)
    return body if ok else None


def main():
    while not os.path.exists(STOP):
        began = time.monotonic()
        timed("description", lambda: exchange(
            f"GET /description.xml HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n\r\n".encode()),
            lambda b: "MediaRenderer" in b)
        body = timed("token", lambda: soap(CMS, "GetAuthorization", []),
                     lambda b: bool(value(b, "Token")))
        token = value(body, "Token") if body else ""
        timed("pair", lambda: soap(CMS, "SetAuthorization", [("Token", token), ("Enable", "1")]),
              lambda b: (value(b, "Uuid") or "").startswith("uuid:"))
        timed("transport", lambda: soap(AVT, "GetTransportInfo", [("InstanceID", "0")]),
              lambda b: value(b, "CurrentTransportState") == "NO_MEDIA_PRESENT")
        time.sleep(max(0.0, 0.5 - (time.monotonic() - began)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
