// Receiver feedback of a play stream: Generic NACK from the per-track receive
// window and NACK queue, PLI, the periodic RR and XR (RRTR), the round-trip
// time from the sender's XR DLRR answers, and the dispatch of incoming RTCP.
// Every packet goes out alone through the play stream's send_rtcp hook.
//
// Threads: everything here runs on the session's driver thread (packets,
// RTCP dispatch and zeph_play_stream_poll's NACK checks and report tick),
// except zeph_send_pli, which a key-frame request may also send from the
// decoding side.
#pragma once

#include <cstdint>

#include "rtp/rtcp_codec.h"
#include "rtp/rtp_codec.h"

struct ZephPlayStream;
struct ZephRecvTrack;
struct ZephPublishStream;

// Protects and sends one RTCP packet; `capacity` is the size of the buffer
// behind `bytes`. A failure is returned as "srtp protect".
int32_t zeph_rtcp_send(ZephPlayStream* stream, uint8_t* bytes, int32_t length, int32_t capacity);

int32_t zeph_send_pli(ZephPlayStream* stream, uint32_t ssrc);

// After a packet of the track was handled: a repaired number leaves the
// queue; otherwise the window moves, new gaps are queued and due numbers are
// requested.
int32_t zeph_nack_on_packet(ZephPlayStream* stream, ZephRecvTrack* track, const ZephRtpPacket* packet);
// At most once per 15 ms: one NACK with every due number of the track.
int32_t zeph_nack_check_and_send(ZephPlayStream* stream, ZephRecvTrack* track);
// The same check at `now` (microseconds of the session clock).
int32_t zeph_nack_check_and_send_at(ZephPlayStream* stream, ZephRecvTrack* track, int64_t now);

// RR from our own SSRC about the track's source: fraction and cumulative
// lost, extended highest sequence, jitter (RFC 3550 A.3, A.8), LSR/DLSR of
// the last SR. Nothing is sent for a track that has received no packet.
int32_t zeph_send_rr(ZephPlayStream* stream, ZephRecvTrack* track);
// XR with one RRTR block stamped with the monotonic clock.
int32_t zeph_send_xr(ZephPlayStream* stream, ZephRecvTrack* track);
// The report tick of zeph_play_stream_poll: RR video then audio
// (the audio RR is skipped when the video one fails), XR video then audio.
// Failures are logged ("RTCP Error:RR err ", "RTCP Error:XR err "); returns the
// first failure code or 0.
int32_t zeph_play_send_reports(ZephPlayStream* stream);

// Round-trip time in milliseconds of a DLRR sub-block: compact NTP now - LRR -
// DLRR, from 1/65536 s to milliseconds.
int32_t zeph_dlrr_rtt_ms(uint32_t compact_now, uint32_t lrr, uint32_t dlrr);
// Compact NTP (middle 32 bits) of the monotonic clock, as the RRTR carries it.
uint32_t zeph_compact_ntp_now();

// An XR packet of the sender: every DLRR sub-block that answers one of our
// RRTR blocks updates the NACK timing of its track. 0, or 5016 when malformed.
int32_t zeph_xr_on_packet(ZephPlayStream* stream, const ZephRtcpPacket* record);

// The play side of one record of an incoming compound: SR times and the RTT
// from XR DLRR blocks. 0, or 5016 for a malformed XR.
int32_t zeph_play_on_rtcp(ZephPlayStream* stream, const ZephRtcpPacket* record);

// One record of a decoded incoming compound: filters, then the publisher's
// handler (when publishing), then the play side (when playing). Either stream
// may be absent.
int32_t zeph_rtcp_dispatch(ZephPlayStream* play, ZephPublishStream* publish, const ZephRtcpPacket* record);
// Every record in order; the first failure stops the loop and its record is
// returned in *failed (the session logs it with the datagram sizes).
int32_t zeph_rtcp_dispatch_compound(ZephPlayStream* play, ZephPublishStream* publish,
                                    const ZephRtcpCompound* compound, const ZephRtcpPacket** failed);
