#!/usr/bin/python3
"""Sends 200 malformed or oversized SOAP requests to the renderer's control
URLs, then checks that it still answers correctly. Prints "key=value" lines
after a line "OBSERVED" for the calling test to judge.

usage: hostile_requests.py <interface> <device address> <device port>
"""
import random
import socket
import sys
import xml.etree.ElementTree as ET

HOST = sys.argv[2]
PORT = int(sys.argv[3])
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
CTRL = "urn:schemas-upnp-org:control-1-0"
SERVICES = {
    "avt": ("/_urn:schemas-upnp-org:service:AVTransport_control",
            "urn:schemas-upnp-org:service:AVTransport:1"),
    "cms": ("/_urn:schemas-upnp-org:service:ConnectionManager_control",
            "urn:schemas-upnp-org:service:ConnectionManager:1"),
    "rcs": ("/_urn:schemas-upnp-org:service:RenderingControl_control",
            "urn:schemas-upnp-org:service:RenderingControl:1"),
    "gc": ("/_urn:schemas-upnp-org:service:GeneralControl_control",
           "urn:schemas-upnp-org:service:GeneralControl:1"),
}


def post(path, soapaction, body, extra_headers=b"", timeout=5):
    """One HTTP POST on a fresh connection; returns (status, body) or (0, "")
    when the device closed without answering."""
    if isinstance(body, str):
        body = body.encode("utf-8", "surrogateescape")
    head = (b"POST " + path.encode() + b" HTTP/1.1\r\nHost: " + f"{HOST}:{PORT}".encode() +
            b"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n" +
            (b"SOAPACTION: " + soapaction.encode() + b"\r\n" if soapaction is not None else b"") +
            extra_headers + b"Content-Length: " + str(len(body)).encode() +
            b"\r\nConnection: close\r\n\r\n")
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        try:
            s.sendall(head + body)
        except OSError:
            pass
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
    if not data.startswith(b"HTTP/"):
        return 0, ""
    status = int(data.split(b" ", 2)[1])
    return status, data.split(b"\r\n\r\n", 1)[-1].decode("utf-8", "replace")


def envelope(service, action, args):
    inner = "".join(f"<{k}>{v}</{k}>" for k, v in args)
    return (f'<?xml version="1.0"?><s:Envelope xmlns:s="{ENV}" '
            f's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{SERVICES[service][1]}">{inner}</u:{action}>'
            f'</s:Body></s:Envelope>')


def action(service, name, args):
    path, stype = SERVICES[service]
    return post(path, f'"{stype}#{name}"', envelope(service, name, args))


def answer_value(body, name):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    for el in root.iter():
        if el.tag == name or el.tag.endswith("}" + name):
            return el.text or ""
    return None


def fault(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None, None
    code = root.find(f".//{{{CTRL}}}errorCode")
    desc = root.find(f".//{{{CTRL}}}errorDescription")
    return (int(code.text) if code is not None else None,
            desc.text if desc is not None else None)


def hostile_cases(token):
    """200 requests: broken envelopes, bad XML, oversized values and URIs."""
    rnd = random.Random(20261215)
    avt_path, avt_type = SERVICES["avt"]
    uri2048 = "http://127.0.0.1:8080/" + "a" * (2048 - 22)
    cases = [
        # no envelope at all
        lambda: post(avt_path, f'"{avt_type}#Play"', "<u:Play/>"),
        lambda: post(avt_path, f'"{avt_type}#Play"', ""),
        lambda: post(avt_path, f'"{avt_type}#Play"', "Play please"),
        # envelope without body, body without action
        lambda: post(avt_path, f'"{avt_type}#Play"', f'<s:Envelope xmlns:s="{ENV}"></s:Envelope>'),
        lambda: post(avt_path, f'"{avt_type}#Play"',
                     f'<s:Envelope xmlns:s="{ENV}"><s:Body></s:Body></s:Envelope>'),
        # bad XML
        lambda: post(avt_path, f'"{avt_type}#Seek"', envelope("avt", "Seek", [("Unit", "<<")])),
        lambda: post(avt_path, f'"{avt_type}#Seek"', envelope("avt", "Seek", [])[:-20]),
        lambda: post(avt_path, f'"{avt_type}#Seek"', "<?xml version='1.0'?><a><b></a></b>"),
        lambda: post(avt_path, f'"{avt_type}#Seek"', bytes(rnd.getrandbits(8) for _ in range(600))),
        lambda: post(avt_path, f'"{avt_type}#Seek"', "<a>" * 3000 + "</a>" * 3000),
        lambda: post(avt_path, f'"{avt_type}#Seek"', "&#0;&amp;&bogus;<x/>"),
        # SOAPACTION header missing, empty, mismatched, oversized
        lambda: post(avt_path, None, envelope("avt", "Play", [("InstanceID", "0")])),
        lambda: post(avt_path, '""', envelope("avt", "Play", [("InstanceID", "0")])),
        lambda: post(avt_path, f'"{avt_type}#Stop"', envelope("avt", "Play", [("InstanceID", "0")])),
        lambda: post(avt_path, '"' + "x" * 4000 + '#Play"', envelope("avt", "Play", [])),
        lambda: action("avt", "NoSuchAction", [("InstanceID", "0")]),
        lambda: action("avt", "A" * 3000, []),
        # huge argument values, past and below the library's body limit
        lambda: action("avt", "SetAVTransportURI",
                       [("CurrentURI", "h" * 200000), ("CurrentURIMetaData", "")]),
        lambda: action("avt", "SetAVTransportURI",
                       [("CurrentURI", "http://x/" + "u" * 12000), ("CurrentURIMetaData", "m")]),
        lambda: action("avt", "SetAVTransportURI",
                       [("CurrentURI", "http://x/"), ("CurrentURIMetaData", "m" * 14000)]),
        lambda: action("avt", "Seek", [("Unit", "U" * 15000), ("Target", "T")]),
        lambda: action("gc", "SetGeneralAction", [("Action", "a" * 8000), ("Parameter", "p" * 6000)]),
        lambda: action("rcs", "SetVolume", [("DesiredVolume", "9" * 15000)]),
        lambda: action("cms", "SetAuthorization", [("Token", "t" * 15000), ("Enable", "1")]),
        lambda: action("cms", "SetDeviceAuthorization",
                       [("DeviceIP", "1" * 5000), ("Token", token), ("Enable", "1")]),
        lambda: action("cms", "SetAuthorization", [("Token", token), ("Enable", "9" * 4000)]),
        # 2048-character URIs, plain and needing the rewrite
        lambda: action("avt", "SetAVTransportURI", [("CurrentURI", uri2048), ("CurrentURIMetaData", "")]),
        lambda: action("avt", "SetAVTransportURI",
                       [("CurrentURI", uri2048), ("CurrentURIMetaData", "object.item.adbMirror")]),
        lambda: action("avt", "SetAVTransportURI",
                       [("CurrentURI", uri2048[:2047]), ("CurrentURIMetaData", "object.item.adbMirror")]),
        # missing arguments, wrong service
        lambda: action("avt", "SetAVTransportURI", []),
        lambda: action("gc", "SetGeneralAction", []),
        lambda: post("/_urn:schemas-upnp-org:service:Nothing_control", '"x#Play"', envelope("avt", "Play", [])),
        # lying Content-Length and transfer encodings
        lambda: post(avt_path, f'"{avt_type}#Play"', envelope("avt", "Play", []),
                     b"Transfer-Encoding: chunked\r\n"),
        lambda: post(avt_path, f'"{avt_type}#Play"', envelope("avt", "Play", []),
                     b"X-Long: " + b"h" * 8000 + b"\r\n"),
    ]
    for i in range(200):
        yield cases[i % len(cases)] if i < len(cases) else rnd.choice(cases)


def main():
    seen = {}
    status, body = action("cms", "GetAuthorization", [])
    token = answer_value(body, "Token") or ""
    seen["tokenBefore"] = token
    status, body = action("cms", "SetAuthorization", [("Token", token), ("Enable", "1")])
    seen["paired"] = status
    statuses = {}
    for send in hostile_cases(token):
        try:
            code, _ = send()
        except OSError as e:
            code = "error:" + type(e).__name__
        statuses[code] = statuses.get(code, 0) + 1
    seen["sent"] = sum(statuses.values())
    seen["statuses"] = sorted(f"{k}:{v}" for k, v in statuses.items())

    # Still answering, and correctly (pairing again, since some of the
    # requests above legitimately withdrew it).
    status, body = action("cms", "GetAuthorization", [])
    seen["tokenAfter"] = answer_value(body, "Token")
    status, body = action("cms", "SetAuthorization", [("Token", token), ("Enable", "1")])
    seen["pairedAfter"] = status
    seen["uuidAfter"] = answer_value(body, "Uuid")
    status, body = action("rcs", "GetVolume", [("InstanceID", "0"), ("Channel", "Master")])
    seen["volumeAfter"] = answer_value(body, "CurrentVolume")
    status, body = action("avt", "SetAVTransportURI",
                          [("InstanceID", "0"), ("CurrentURI", "http://127.0.0.1:8080/after.mp4"),
                           ("CurrentURIMetaData", "")])
    seen["setAfter"] = status
    status, body = action("avt", "GetMediaInfo", [("InstanceID", "0")])
    seen["uriAfter"] = answer_value(body, "CurrentURI")
    status, body = action("avt", "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME")])
    seen["seekFault"] = "%s %s" % fault(body)
    print("OBSERVED")
    for k, v in seen.items():
        print(f"{k}={','.join(v) if isinstance(v, list) else v}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
