#!/usr/bin/python3
"""Drives the renderer from another network namespace with GUPnP, a control
point independent of our code, and prints what it observed as "key=value"
lines after a line "OBSERVED" (nested keys joined by dots, lists by commas).
The calling test judges the observations.

usage: gupnp_control_point.py <interface> <device address> <device port>
"""
import sys
import urllib.request
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"
DEV_NS = "{urn:schemas-upnp-org:device-1-0}"
AVT_VARIABLES = [
    "TransportStatus", "NextAVTransportURI", "NextAVTransportURIMetaData",
    "CurrentTrackMetaData", "RelativeCounterPosition", "A_ARG_TYPE_InstanceID",
    "A_ARG_TYPE_SeekTarget", "PlaybackStorageMedium", "RelativeTimePosition",
    "PossibleRecordStorageMedia", "CurrentPlayMode", "TransportPlaySpeed",
    "PossiblePlaybackStorageMedia", "AbsoluteTimePosition", "CurrentTrack", "CurrentTrackURI",
    "CurrentTransportActions", "NumberOfTracks", "AVTransportURI", "AbsoluteCounterPosition",
    "CurrentRecordQualityMode", "CurrentMediaDuration", "A_ARG_TYPE_SeekMode",
    "AVTransportURIMetaData", "RecordStorageMedium", "RecordMediumWriteStatus", "LastChange",
    "CurrentTrackDuration", "TransportState", "PossibleRecordQualityModes"]


def run_until(loop, done, seconds):
    """Runs the main loop until done() holds or the time bound passes."""
    deadline = GLib.get_monotonic_time() + int(seconds * 1e6)

    def check():
        if done() or GLib.get_monotonic_time() >= deadline:
            loop.quit()
            return False
        return True

    if done():
        return
    GLib.timeout_add(10, check)
    loop.run()


def call(proxy, name, args, outs):
    """Calls an action: {"ok": values} or {"code": n, "message": text}."""
    action = GUPnP.ServiceProxyAction.new_from_list(
        name, [a for a, _ in args], [v for _, v in args])
    try:
        proxy.call_action(action, None)
        ok, values = action.get_result_list(outs, [GObject.TYPE_STRING] * len(outs))
        return {"ok": dict(zip(outs, values or []))}
    except GLib.Error as e:
        return {"code": e.code, "message": e.message}


def soap_query(control_url, variable):
    """QueryStateVariable, which GUPnP no longer sends, written by hand."""
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"'
            ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:QueryStateVariable xmlns:u="urn:schemas-upnp-org:control-1-0">'
            '<u:varName>%s</u:varName></u:QueryStateVariable></s:Body></s:Envelope>' % variable)
    req = urllib.request.Request(control_url, data=body.encode(), method="POST", headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPACTION": '"urn:schemas-upnp-org:control-1-0#QueryStateVariable"'})
    try:
        text = urllib.request.urlopen(req, timeout=5).read().decode()
    except urllib.error.HTTPError as e:
        text = e.read().decode()
    root = ET.fromstring(text)
    ret = root.find(".//{urn:schemas-upnp-org:control-1-0}return")
    if ret is None:
        ret = root.find(".//return")
    code = root.find(".//{urn:schemas-upnp-org:control-1-0}errorCode")
    desc = root.find(".//{urn:schemas-upnp-org:control-1-0}errorDescription")
    return {"value": ret.text if ret is not None else None,
            "code": int(code.text) if code is not None else 0,
            "message": desc.text if desc is not None else ""}


def flatten(prefix, value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(f"{prefix}.{k}" if prefix else k, v, out)
    elif isinstance(value, list):
        out.append(f"{prefix}=" + ",".join(str(v) for v in value))
    else:
        out.append(f"{prefix}={value}")


def report(seen):
    lines = []
    flatten("", seen, lines)
    print("OBSERVED")
    for line in lines:
        print(line.replace("\n", " "))
    sys.stdout.flush()


def main():
    iface = sys.argv[1]
    seen = {}
    context = GUPnP.Context.new(iface, 0)
    cp = GUPnP.ControlPoint.new(context, RENDERER)
    loop = GLib.MainLoop()
    devices = []
    cp.connect("device-proxy-available", lambda _cp, dev: devices.append(dev))
    cp.set_active(True)
    run_until(loop, lambda: devices, 15)
    if not devices:
        report({"discovered": False})
        return 1
    dev = devices[0]
    seen["discovered"] = True
    seen["deviceType"] = dev.get_device_type()
    seen["friendlyName"] = dev.get_friendly_name()
    seen["udn"] = dev.get_udn()
    seen["presentationURL"] = dev.get_presentation_url()

    # The description as served, for what GUPnP does not show: service order.
    location = dev.get_location()
    desc = urllib.request.urlopen(location, timeout=5).read()
    root = ET.fromstring(desc)
    seen["services"] = [s.findtext(DEV_NS + "serviceType")
                        for s in root.iter(DEV_NS + "service")]
    seen["descPresentationURL"] = root.findtext(f"{DEV_NS}device/{DEV_NS}presentationURL")
    seen["descFriendlyName"] = root.findtext(f"{DEV_NS}device/{DEV_NS}friendlyName")

    avt = dev.get_service(AVT)
    cms = dev.get_service(CMS)
    rcs = dev.get_service(RCS)
    seen["scpd"] = {}
    for proxy, name in ((avt, "AVTransport"), (cms, "ConnectionManager"), (rcs, "RenderingControl")):
        url = proxy.get_scpd_url()
        seen["scpd"][name] = urllib.request.urlopen(url, timeout=5).status

    seen["playBeforePairing"] = call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")], [])
    auth = call(cms, "GetAuthorization", [], ["Token"])
    seen["getAuthorization"] = auth
    token = auth.get("ok", {}).get("Token", "")
    seen["wrongToken"] = call(cms, "SetAuthorization",
                              [("Token", token + "0"), ("Enable", "1")], ["Uuid"])
    seen["setAuthorization"] = call(cms, "SetAuthorization",
                                    [("Token", token), ("Enable", "1")], ["Uuid"])
    seen["setURI"] = call(avt, "SetAVTransportURI", [
        ("InstanceID", "0"), ("CurrentURI", "http://127.0.0.1:8080/a.mp4"),
        ("CurrentURIMetaData", "object.item.videoItem")], [])
    seen["mediaInfo"] = call(avt, "GetMediaInfo", [("InstanceID", "0")], ["CurrentURI", "NrTracks"])
    seen["seekWithoutTarget"] = call(avt, "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME")], [])
    seen["getVolume"] = call(rcs, "GetVolume", [("InstanceID", "0"), ("Channel", "Master")],
                             ["CurrentVolume"])
    rcs_control = rcs.get_control_url()
    seen["queryVolume"] = soap_query(rcs_control, "Volume")
    seen["queryUnknown"] = soap_query(rcs_control, "NoSuchVariable")

    # One initial event carries every AVTransport variable.
    notified = []
    events = []
    for v in AVT_VARIABLES:
        avt.add_notify(v, GObject.TYPE_STRING, lambda _p, name, _val, *_: notified.append(name), None)
    avt.add_raw_notify(lambda *_: events.append(1), None)
    # libupnp sends the initial NOTIFY a fraction of a millisecond after the
    # SUBSCRIBE answer; GUPnP, when it handles that NOTIFY before the answer,
    # acknowledges it and drops it (more often on a loaded machine). A fresh
    # subscription is then asked for; every accepted subscription brings its
    # own initial event.
    for attempt in range(1, 9):
        notified.clear()
        events.clear()
        avt.set_subscribed(True)
        run_until(loop, lambda: len(notified) >= len(AVT_VARIABLES), 2)
        if notified:
            break
        avt.set_subscribed(False)
        run_until(loop, lambda: False, 0.2)
    seen["subscribeAttempts"] = attempt
    # A change that a renderer with live events would announce; give any such
    # event the time of two more round trips to arrive.
    call(avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", "http://127.0.0.1/b"),
                                    ("CurrentURIMetaData", "")], [])
    call(avt, "GetMediaInfo", [("InstanceID", "0")], ["CurrentURI"])
    run_until(loop, lambda: False, 0.5)
    seen["subscribed"] = avt.get_subscribed()
    seen["eventDocuments"] = len(events)
    seen["notifiedVariables"] = sorted(notified)
    report(seen)
    return 0


if __name__ == "__main__":
    sys.exit(main())
