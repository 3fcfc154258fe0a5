#!/usr/bin/python3
"""A phone made of parts that are not ours: aiortc (a full ICE agent) sends the
test picture and tone to the receiver.

The script is only glue: it pairs with the receiver and asks it to connect with
plain HTTP/SOAP, and answers the receiver's offer from a small SRS-style HTTP
endpoint that replies with chunked framing on purpose. Everything on the wire
below the signaling is aiortc's.

Prints one line per step; exits 0 after casting for --duration seconds once
connected, 1 on any failure.
"""
import argparse
import asyncio
import fractions
import json
import logging
import math
import sys
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

import aioice
import numpy
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack
from av import AudioFrame, VideoFrame

AVT = "urn:schemas-upnp-org:service:AVTransport:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
METADATA = (
    '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
    'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/"><item id="0" parentID="-1" restricted="1">'
    "<upnp:class>object.item.webrtcp2p</upnp:class>"
    '<dc:title xmlns:dc="http://purl.org/dc/elements/1.1/">aiortc</dc:title></item></DIDL-Lite>'
)


def say(text):
    print(text, flush=True)


# aioice 0.8 ends its checks at once when it knows no remote candidate, and an
# SRS-style offer names none: the receiver's address is learned from its own
# first check (a peer-reflexive candidate). Wait for that check, then hand its
# source over as a remote candidate, so that the pair is formed and checked
# once (aioice's early-check path may start two checks on one pair and then
# give up while the nominating one is still under way).
_connect = aioice.Connection.connect


async def _connect_after_first_check(self):
    for _ in range(200):
        if self._remote_candidates or self._early_checks:
            break
        await asyncio.sleep(0.05)
    for message, addr, protocol in self._early_checks:
        if not any(c.host == addr[0] and c.port == addr[1] for c in self._remote_candidates):
            self._remote_candidates.append(
                aioice.Candidate(
                    foundation="peercheck",
                    component=protocol.local_candidate.component,
                    transport="udp",
                    priority=message.attributes["PRIORITY"],
                    host=addr[0],
                    port=addr[1],
                    type="prflx",
                )
            )
    self._early_checks = []
    return await _connect(self)


aioice.Connection.connect = _connect_after_first_check


# --- UPnP over plain HTTP/SOAP -------------------------------------------


def fetch(url, timeout=3):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read()


def describe(location):
    root = ET.fromstring(fetch(location))
    ns = {"d": "urn:schemas-upnp-org:device-1-0"}
    base = root.findtext("d:URLBase", default=location, namespaces=ns) or location
    controls = {}
    for service in root.iter("{urn:schemas-upnp-org:device-1-0}service"):
        kind = service.findtext("d:serviceType", namespaces=ns)
        controls[kind] = urllib.parse.urljoin(base, service.findtext("d:controlURL", namespaces=ns))
    return controls


def soap(control, service, action, args):
    body = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in args)
    envelope = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, service, body, action)
    ).encode()
    request = urllib.request.Request(
        control,
        data=envelope,
        headers={"Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (service, action)},
    )
    with urllib.request.urlopen(request, timeout=5) as r:
        reply = ET.fromstring(r.read())
    return {e.tag.split("}")[-1]: (e.text or "") for e in reply.iter()}


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# --- the media ---------------------------------------------------------------


class PatternTrack(VideoStreamTrack):
    """Four solid quadrants and a dark middle band, as the receiver's checks expect."""

    def __init__(self, width, height, colours, band):
        super().__init__()
        picture = numpy.zeros((height, width, 3), numpy.uint8)
        picture[: height // 2, : width // 2] = colours[0]
        picture[: height // 2, width // 2 :] = colours[1]
        picture[height // 2 :, : width // 2] = colours[2]
        picture[height // 2 :, width // 2 :] = colours[3]
        picture[height * 2 // 5 : height * 3 // 5, :] = band
        self.picture = picture
        self.frames = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        frame = VideoFrame.from_ndarray(self.picture, format="rgb24")
        frame.pts = pts
        frame.time_base = time_base
        self.frames += 1
        return frame


class ToneTrack(AudioStreamTrack):
    """A sine tone, 20 ms stereo frames at 48 kHz."""

    def __init__(self, hz, level):
        super().__init__()
        self.hz = hz
        self.level = level
        self.sample = 0
        self.frames = 0
        self.start = None

    async def recv(self):
        samples = 960
        if self.start is None:
            self.start = time.time()
        wait = self.start + self.sample / 48000 - time.time()
        if wait > 0:
            await asyncio.sleep(wait)
        n = numpy.arange(self.sample, self.sample + samples)
        mono = (numpy.sin(2 * math.pi * self.hz * n / 48000) * self.level * 32767).astype(numpy.int16)
        frame = AudioFrame.from_ndarray(numpy.repeat(mono, 2).reshape(1, -1), format="s16", layout="stereo")
        frame.sample_rate = 48000
        frame.pts = self.sample
        frame.time_base = fractions.Fraction(1, 48000)
        self.sample += samples
        self.frames += 1
        return frame


# --- the SRS-style signaling endpoint ---------------------------------------


class Endpoint:
    def __init__(self, args):
        self.args = args
        self.pc = None
        self.video = None
        self.audio = None
        self.connected = asyncio.Event()
        self.failed = asyncio.Event()

    async def serve(self, reader, writer):
        peer = writer.get_extra_info("peername")[0]
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 5)
            lines = head.decode("latin-1").split("\r\n")
            method, path = lines[0].split(" ")[:2]
            length = 0
            for line in lines[1:]:
                if line.lower().startswith("content-length:"):
                    length = int(line.split(":", 1)[1])
            body = await asyncio.wait_for(reader.readexactly(length), 5)
            say("signaling: %s %s from %s, %d bytes" % (method, path, peer, length))
            if method != "POST" or path != "/rtc/v1/play/" or peer != self.args.receiver:
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                return
            offer = json.loads(body)["sdp"]
            answer = await self.answer(offer)
            reply = json.dumps({"code": 0, "server": "aiortc", "sdp": answer, "sessionid": "interop"}).encode()
            # Chunked on purpose, in several chunks, one with an extension.
            writer.write(
                b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                b"Connection: keep-alive\r\n\r\n"
            )
            third = len(reply) // 3
            for i, part in enumerate((reply[:third], reply[third : 2 * third], reply[2 * third :])):
                writer.write(b"%x%s\r\n%s\r\n" % (len(part), b";part=%d" % i if i == 1 else b"", part))
                await writer.drain()
                await asyncio.sleep(0.05)
            writer.write(b"0\r\n\r\n")
            await writer.drain()
            say("signaling: answered with %d bytes in chunks" % len(reply))
            # Keep-alive: the receiver may hold the connection; let it go.
            try:
                await asyncio.wait_for(reader.read(1), 3)
            except asyncio.TimeoutError:
                pass
        except Exception as e:  # noqa: BLE001 - report and fail the cast
            say("signaling failed: %r" % (e,))
            self.failed.set()
        finally:
            writer.close()

    async def answer(self, offer):
        if self.pc:
            await self.pc.close()
        pc = RTCPeerConnection()
        self.pc = pc
        self.video = PatternTrack(self.args.width, self.args.height, self.args.colours, self.args.band)
        self.audio = ToneTrack(self.args.tone, self.args.level)

        @pc.on("connectionstatechange")
        async def on_state():
            say("connection state %s" % pc.connectionState)
            if pc.connectionState == "connected":
                self.connected.set()
            elif pc.connectionState == "failed":
                self.failed.set()

        await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
        # The offered sections (the receiver only receives) take our tracks.
        pc.addTrack(self.video)
        pc.addTrack(self.audio)
        answer = await pc.createAnswer()
        await pc.setLocalDescription(answer)
        sdp = pc.localDescription.sdp
        say("answer: ice-lite %s, %s" % ("a=ice-lite" in sdp, [l for l in sdp.split("\r\n") if l.startswith("a=setup")][:1]))
        return sdp


async def run(args):
    # UPnP: wait for the receiver, pair, then ask it to connect to us.
    deadline = time.time() + 40
    while True:
        try:
            controls = describe(args.description)
            break
        except Exception:  # noqa: BLE001 - not up yet
            if time.time() > deadline:
                say("the receiver's description never came")
                return 1
            await asyncio.sleep(0.3)
    endpoint = Endpoint(args)
    server = await asyncio.start_server(endpoint.serve, args.address, 1985)
    token = soap(controls[CMS], CMS, "GetAuthorization", [])["Token"]
    soap(controls[CMS], CMS, "SetAuthorization", [("Token", token), ("Enable", "1")])
    say("paired")
    asked = time.time()
    soap(controls[AVT], AVT, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", args.address), ("CurrentURIMetaData", METADATA)])
    say("asked the receiver to connect to %s" % args.address)

    waiter = asyncio.ensure_future(endpoint.connected.wait())
    failer = asyncio.ensure_future(endpoint.failed.wait())
    await asyncio.wait([waiter, failer], timeout=30, return_when=asyncio.FIRST_COMPLETED)
    if not endpoint.connected.is_set():
        say("not connected within 30 s")
        return 1
    say("connected after %.0f ms" % ((time.time() - asked) * 1000))
    await asyncio.sleep(args.duration)
    say("sent %d video frames and %d audio frames" % (endpoint.video.frames, endpoint.audio.frames))
    try:
        soap(controls[AVT], AVT, "Stop", [("InstanceID", "0")])
        say("stopped")
    except Exception as e:  # noqa: BLE001
        say("stop failed: %r" % (e,))
    await endpoint.pc.close()
    server.close()
    return 0


def colour(text):
    return [int(v) for v in text.split(",")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--description", required=True, help="the receiver's description URL")
    p.add_argument("--receiver", required=True, help="the receiver's address (the only peer answered)")
    p.add_argument("--address", required=True, help="our address, where the receiver connects back")
    p.add_argument("--colours", type=colour, nargs=4, required=True, help="quadrants r,g b ...")
    p.add_argument("--band", type=colour, required=True)
    p.add_argument("--width", type=int, default=640)
    p.add_argument("--height", type=int, default=360)
    p.add_argument("--tone", type=float, default=1000.0)
    p.add_argument("--level", type=float, default=0.25)
    p.add_argument("--duration", type=float, default=8)
    # The agent's own account of its checks and handshake, for a failed run.
    logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s: %(message)s")
    logging.getLogger("aioice").setLevel(logging.INFO)
    logging.getLogger("aiortc.rtcdtlstransport").setLevel(logging.DEBUG)
    sys.exit(asyncio.run(run(p.parse_args())))


if __name__ == "__main__":
    main()
