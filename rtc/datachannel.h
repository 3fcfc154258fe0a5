// WebRTC data channel of a session: SCTP (RFC 4960) over the session's DTLS
// association (RFC 8261), run by usrsctp in conn mode, where we move the SCTP
// packets ourselves. No establishment protocol (RFC 8832) is spoken: every
// message leaves on stream 0, and only string (PPID 51) and binary (PPID 53)
// messages are handed up.
//
// How a session plugs it in:
//   preparation, after the DTLS record is set up, when the answer has an
//   application section:
//       session->data_channel = new ZephDataChannel();
//       zeph_datachannel_create(session->data_channel, session->dtls, session,
//                               <is connected>, <deliver>);
//   (create installs dtls->on_data). Every DTLS datagram then goes to
//       zeph_dtls_on_record(session->data_channel, session->dtls, bytes, n);
//   a message out: zeph_datachannel_send(dc->association, frame->frameType,
//                                        frame->payload, frame->size);
//   close, after the driver thread has stopped and before the
//   DTLS record is freed: zeph_datachannel_close(dc->association); delete dc.
//
// Threads: create and close on the control thread; input and deliver on the
// session's driver thread (inside DTLS record processing); send from any
// thread while the channel exists; output on the association's sender thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rtc/sctp_sender.h"

struct socket;  // usrsctp's
struct ZephDtls;
struct ZephSctpAssociation;
struct ZephDataChannel;

// Result code of the data channel (set-up or send failed).
constexpr int32_t kZephErrorDataChannel = 5020;

// Payload protocol identifiers (RFC 8831).
constexpr uint32_t kZephSctpPpidControl = 50;  // establishment protocol; never delivered
constexpr uint32_t kZephSctpPpidString = 51;
constexpr uint32_t kZephSctpPpidBinary = 53;

// Both ends use this SCTP port (RFC 8841 default; the offer says "a=sctp-port:5000").
constexpr uint16_t kZephSctpPort = 5000;
// Path MTU: what fits in one DTLS record in one UDP datagram over the usual paths.
constexpr uint32_t kZephSctpPathMtu = 1188;
// Streams asked for in each direction.
constexpr uint16_t kZephSctpStreams = 300;
// A message arriving in pieces is put back together up to this size; a longer
// one is dropped.
constexpr size_t kZephSctpMaxMessageSize = 1024 * 1024;

// Sends one SCTP packet (called with the association on its sender thread).
// 0 when written or dropped by the gate.
typedef int32_t (*ZephSctpOutputFn)(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length);
// One received string or binary message, whole (driver thread). flags are
// the receive information's (SCTP_UNORDERED). The bytes are valid only during
// the call.
typedef void (*ZephSctpDeliverFn)(void* context, uint16_t stream_id, uint16_t stream_sequence, uint32_t ppid,
                                  int32_t flags, const uint8_t* bytes, int32_t length);
// Non-zero while the session is connected; part of the output gate.
typedef int32_t (*ZephSctpConnectedFn)(void* context);

struct ZephSctpAssociation {
  // What is sent: stream, ordering and partial reliability. The limits apply
  // to unordered sending only; a lifetime (ms) wins over a retransmission limit.
  uint16_t stream_id = 0;
  uint16_t lifetime_limited = 0;
  uint16_t retransmit_limited = 0;
  uint16_t ordered = 1;

  struct socket* socket = nullptr;
  void* context = nullptr;  // the session; handed to connected and deliver
  ZephSctpOutputFn output = nullptr;
  ZephSctpDeliverFn deliver = nullptr;
  ZephDtls* dtls = nullptr;  // not owned
  ZephSctpConnectedFn connected = nullptr;
  ZephDataChannel* owner = nullptr;

  // SCTP_COMM_UP seen and no loss or shutdown since.
  std::atomic<int32_t> established{0};

  // A message that arrives in pieces, with the first piece's receive
  // information (driver thread only).
  std::vector<uint8_t> partial;
  uint16_t partial_stream_id = 0;
  uint16_t partial_stream_sequence = 0;
  uint32_t partial_ppid = 0;
  int32_t partial_flags = 0;
  bool partial_dropping = false;  // not wanted, or it outgrew the limit

  ZephSctpSender sender;
};

struct ZephDataChannel {
  ZephSctpAssociation* association = nullptr;  // cleared by close
  int32_t (*input)(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length) = nullptr;
  int32_t (*send)(ZephSctpAssociation* association, uint32_t type, const uint8_t* bytes, int32_t length) = nullptr;
};

// Allocates the association, links it to dtls (installing dtls->on_data), sets
// the SCTP socket up and starts connecting to the peer on port 5000; the
// association comes up once DTLS carries its packets. A failing socket option
// is logged and set-up goes on; without a socket it fails.
// connected may be null (the gate then looks at DTLS only). 0 or 5020.
int32_t zeph_datachannel_create(ZephDataChannel* datachannel, ZephDtls* dtls, void* context,
                                ZephSctpConnectedFn connected, ZephSctpDeliverFn deliver);

// One decrypted DTLS application-data record: an SCTP packet for the library.
// 0, or 5020 for missing arguments.
int32_t zeph_datachannel_input(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length);

// ZephDtlsDataFn for dtls->on_data: datachannel is the ZephDataChannel that the
// session passes to zeph_dtls_on_record.
void zeph_datachannel_on_dtls_data(void* datachannel, const uint8_t* bytes, int32_t length);

// One message out on stream_id; type is its PPID (51 string, 53 binary).
// 0, or 5020 ("sctp send error(%d)" logged).
int32_t zeph_datachannel_send(ZephSctpAssociation* association, uint32_t type, const uint8_t* bytes,
                              int32_t length);

// The output installed by create: writes the packet as DTLS application data
// when the gate is open, drops it otherwise.
int32_t zeph_datachannel_output(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length);
// The gate: DTLS keys installed (state 5), no close notify seen, session connected.
bool zeph_datachannel_output_open(const ZephSctpAssociation* association);

// Closes the socket (the peer gets nothing once the gate is shut), stops the
// sender, frees the association and clears the owner's pointer to it. The
// driver thread must no longer feed it.
void zeph_datachannel_close(ZephSctpAssociation* association);
