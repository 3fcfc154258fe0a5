/*
 * Runs one SCTP association of the usrsctp library in AF_CONN mode over a DTLS record. Create
 * takes a reference on the shared SCTP stack, starts the association's sender and registers it in
 * the stack's table, then opens and configures the socket. Finally it points the DTLS record's
 * data callback at zeph_datachannel_on_dtls_data. Decrypted bytes go through input into
 * usrsctp_conninput, and the library answers through on_receive. There pieces are joined into
 * whole messages and only string or binary messages reach the deliver callback. Packets the
 * library emits leave through zeph_datachannel_output only while the DTLS keys are installed.
 * Destroy undoes create and releases the stack reference last.
 */
#include "rtc/datachannel.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "rtc/dtls.h"
#include "base/log.h"
#include "rtc/sctp_stack.h"

namespace {

// strerror_r comes in two flavours; both end up as a readable text here.
inline const char* pick_text(int r, const char* buffer) { return r == 0 ? buffer : "unknown error"; }
// The GNU flavour returns a pointer that may not be the buffer, so it is used as is.
inline const char* pick_text(const char* r, const char*) { return r; }

// The buffer is zeroed first, so text points at a terminated string on either flavour.
struct ErrorText {
  char buffer[128];
  const char* text;
  explicit ErrorText(int error) : buffer{0} { text = pick_text(strerror_r(error, buffer, sizeof(buffer)), buffer); }
};

// The association pointer itself serves as the address. The same value is used for bind, connect
// and the peer parameters, so the library tells associations apart by that pointer.
sockaddr_conn conn_address(ZephSctpAssociation* association) {
  sockaddr_conn a;
  memset(&a, 0, sizeof(a));
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(kZephSctpPort);
  a.sconn_addr = association;
  return a;
}

void set_option(struct socket* s, int level, int name, const void* value, socklen_t length, const char* what) {
  if (usrsctp_setsockopt(s, level, name, value, length) < 0) {
    ErrorText e(errno);
    zeph_log(ZEPH_LOG_ERROR, "usrsctp_setsockopt(%s) failed: %s", what, e.text);
  }
}

// Any other PPID is dropped here and during reassembly.
bool wanted(uint32_t ppid) { return ppid == kZephSctpPpidString || ppid == kZephSctpPpidBinary; }

void deliver(ZephSctpAssociation* a, uint16_t stream_id, uint16_t stream_sequence, uint32_t ppid, int32_t flags,
             const uint8_t* bytes, size_t length) {
  if (wanted(ppid) && a->deliver) {
    a->deliver(a->context, stream_id, stream_sequence, ppid, flags, bytes, static_cast<int32_t>(length));
  }
}

// A message larger than the library's partial-delivery point comes in pieces;
// the last one carries MSG_EOR. deliver always sees whole messages.
void on_message(ZephSctpAssociation* a, const uint8_t* bytes, size_t length, const sctp_rcvinfo& info, int flags) {
  const uint32_t ppid = ntohl(info.rcv_ppid);  // network order in the information
  const bool last = (flags & MSG_EOR) != 0;
  // A message that arrives in one piece goes straight to deliver with no copy.
  const bool first = a->partial.empty() && !a->partial_dropping;
  if (first && last) {
    deliver(a, info.rcv_sid, info.rcv_ssn, ppid, info.rcv_flags, bytes, length);
    return;
  }
  // Stream, sequence, PPID and flags of the first piece describe the whole message.
  if (first) {
    a->partial_stream_id = info.rcv_sid;
    a->partial_stream_sequence = info.rcv_ssn;
    a->partial_ppid = ppid;
    a->partial_flags = info.rcv_flags;
    a->partial_dropping = !wanted(ppid);
  }
  if (!a->partial_dropping) {
    // Once the joined size would pass kZephSctpMaxMessageSize, the buffer is freed and every later
    // piece of that message is discarded. The drop state ends at the piece carrying MSG_EOR.
    if (a->partial.size() + length > kZephSctpMaxMessageSize) {
      zeph_log(ZEPH_LOG_WARNING, "sctp message longer than %u bytes dropped",
               static_cast<unsigned>(kZephSctpMaxMessageSize));
      a->partial_dropping = true;
      // Swapping with an empty vector also releases the capacity, which clear would keep.
      std::vector<uint8_t>().swap(a->partial);
    } else {
      a->partial.insert(a->partial.end(), bytes, bytes + length);
    }
  }
  if (!last) return;
  if (!a->partial_dropping) {
    deliver(a, a->partial_stream_id, a->partial_stream_sequence, a->partial_ppid, a->partial_flags,
            a->partial.data(), a->partial.size());
  }
  // Clears the state for the next message, whether it was delivered or dropped.
  std::vector<uint8_t>().swap(a->partial);
  a->partial_dropping = false;
}

void on_notification(ZephSctpAssociation* a, const void* data, size_t length) {
  sctp_assoc_change change;
  // Shorter notifications are ignored. The memcpy also avoids reading the library's buffer at an
  // unaligned address.
  if (length < sizeof(change)) return;
  memcpy(&change, data, sizeof(change));
  if (change.sac_type != SCTP_ASSOC_CHANGE) return;
  zeph_log(ZEPH_LOG_INFO, "sctp association change state=%u", static_cast<unsigned>(change.sac_state));
  // Only association changes move established. Other states are logged and leave it as it is.
  if (change.sac_state == SCTP_COMM_UP || change.sac_state == SCTP_RESTART) {
    a->established = 1;
  } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
             change.sac_state == SCTP_CANT_STR_ASSOC) {
    a->established = 0;
  }
}

// The library's receive callback: one message (or a piece of one), or a
// notification, in memory that we free.
int on_receive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info, int flags,
               void* ulp_info) {
  if (!data) return 1;  // the association went away
  ZephSctpAssociation* a = static_cast<ZephSctpAssociation*>(ulp_info);
  if (a) {
    if (flags & MSG_NOTIFICATION) {
      on_notification(a, data, length);
    } else {
      on_message(a, static_cast<const uint8_t*>(data), length, info, flags);
    }
  }
  // The library's memory is freed here even when no association is attached.
  free(data);
  return 1;
}

void setup_socket(ZephSctpAssociation* a) {
  struct socket* s = a->socket;
  // Each setup failure is only logged; create still succeeds.
  if (usrsctp_set_non_blocking(s, 1) < 0) {
    ErrorText e(errno);
    zeph_log(ZEPH_LOG_ERROR, "usrsctp_set_non_blocking() failed: %s", e.text);
  }

  // Closing aborts the association at once instead of lingering.
  linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  set_option(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l), "SO_LINGER");

  sctp_assoc_value reset;
  memset(&reset, 0, sizeof(reset));
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ | SCTP_ENABLE_RESET_ASSOC_REQ | SCTP_ENABLE_CHANGE_ASSOC_REQ;
  set_option(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset), "SCTP_ENABLE_STREAM_RESET");

  int on = 1;
  set_option(s, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on), "SCTP_NODELAY");

  // All of these events are switched on, but on_notification acts only on SCTP_ASSOC_CHANGE.
  static const uint16_t kEvents[] = {SCTP_ADAPTATION_INDICATION, SCTP_ASSOC_CHANGE,       SCTP_ASSOC_RESET_EVENT,
                                     SCTP_REMOTE_ERROR,          SCTP_SHUTDOWN_EVENT,     SCTP_SEND_FAILED_EVENT,
                                     SCTP_STREAM_RESET_EVENT,    SCTP_STREAM_CHANGE_EVENT};
  for (uint16_t type : kEvents) {
    sctp_event event;
    memset(&event, 0, sizeof(event));
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    set_option(s, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event), "SCTP_EVENT");
  }

  sctp_initmsg init;
  memset(&init, 0, sizeof(init));
  // The same stream count is asked for in both directions.
  init.sinit_num_ostreams = kZephSctpStreams;
  init.sinit_max_instreams = kZephSctpStreams;
  set_option(s, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof(init), "SCTP_INITMSG");

  sockaddr_conn address = conn_address(a);
  if (usrsctp_bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    ErrorText e(errno);
    zeph_log(ZEPH_LOG_ERROR, "usrsctp_bind() failed: %s", e.text);
  }
  // Non-blocking: the association comes up later, once DTLS carries packets.
  usrsctp_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));

  sctp_paddrparams params;
  memset(&params, 0, sizeof(params));
  memcpy(&params.spp_address, &address, sizeof(address));
  // Path MTU discovery is off, so every packet is sized for the fixed kZephSctpPathMtu.
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kZephSctpPathMtu;
  set_option(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof(params), "SCTP_PEER_ADDR_PARAMS");
}

// Undoes create step by step; safe on a partly built association.
void destroy(ZephSctpAssociation* a) {
  // The association is detached from the socket before closing, so no later callback reaches it.
  // The table entry and the sender go next, then the owner's back-pointer, and only when it still
  // names this association. The stack reference taken in create is released after the delete.
  if (a->socket) {
    usrsctp_deregister_address(a);
    usrsctp_set_ulpinfo(a->socket, nullptr);
    usrsctp_shutdown(a->socket, SHUT_RDWR);
    usrsctp_close(a->socket);  // queues an ABORT, which the gate may still let out
    a->socket = nullptr;
  } else {
    usrsctp_deregister_address(a);
  }
  zeph_sctp_stack_unregister(a);
  zeph_sctp_sender_stop(&a->sender);
  if (a->owner && a->owner->association == a) a->owner->association = nullptr;
  delete a;
  zeph_sctp_stack_release();
}

}  // namespace

int32_t zeph_datachannel_create(ZephDataChannel* datachannel, ZephDtls* dtls, void* context,
                                ZephSctpConnectedFn connected, ZephSctpDeliverFn deliver) {
  if (!datachannel || !dtls) return zeph_error(kZephErrorDataChannel, "data channel without a DTLS record");
  int32_t r = zeph_sctp_stack_acquire();
  if (r != 0) return r;
  ZephSctpAssociation* a = new (std::nothrow) ZephSctpAssociation();
  if (!a) {
    zeph_sctp_stack_release();
    return zeph_error(kZephErrorDataChannel, "data channel allocation failed");
  }
  // The retransmit limit matters only for unordered sending, where a nonzero lifetime takes
  // precedence over it.
  a->ordered = 1;
  a->retransmit_limited = 0xFFFF;
  a->context = context;
  a->dtls = dtls;
  a->connected = connected;
  a->deliver = deliver;
  a->output = zeph_datachannel_output;
  // The owner's pointers are set before anything can fail, so destroy can clear them on any error
  // path.
  a->owner = datachannel;
  datachannel->association = a;
  datachannel->input = zeph_datachannel_input;
  datachannel->send = zeph_datachannel_send;

  // The sender and the table entry exist before the library first sends.
  r = zeph_sctp_sender_start(&a->sender, a);
  if (r != 0) {
    destroy(a);
    return r;
  }
  zeph_sctp_stack_register(a);

  // The address is registered before the socket exists, so the library knows the pointer when the
  // socket is bound to it.
  usrsctp_register_address(a);
  a->socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, on_receive, nullptr, 0, a);
  if (!a->socket) {
    // errno is read before destroy, which could change it.
    ErrorText e(errno);
    destroy(a);
    return zeph_error(kZephErrorDataChannel, "usrsctp_socket() failed: %s", e.text);
  }
  usrsctp_set_ulpinfo(a->socket, a);
  setup_socket(a);

  // From here on, DTLS application data goes to zeph_datachannel_on_dtls_data.
  std::lock_guard<std::mutex> lock(dtls->mutex);
  dtls->on_data = zeph_datachannel_on_dtls_data;
  return 0;
}

// Always returns 0 once the arguments pass; the library reports nothing back here.
int32_t zeph_datachannel_input(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length) {
  if (!association || !bytes || length <= 0) return zeph_error(kZephErrorDataChannel, "sctp input without data");
  usrsctp_conninput(association, bytes, static_cast<size_t>(length), 0);
  return 0;
}

void zeph_datachannel_on_dtls_data(void* datachannel, const uint8_t* bytes, int32_t length) {
  ZephDataChannel* dc = static_cast<ZephDataChannel*>(datachannel);
  // Once an association is closed and the owner's pointer cleared, incoming data is dropped here.
  if (dc && dc->association && dc->input) dc->input(dc->association, bytes, length);
}

int32_t zeph_datachannel_send(ZephSctpAssociation* association, uint32_t type, const uint8_t* bytes,
                              int32_t length) {
  // A zero-length send with null bytes is accepted.
  if (!association || !association->socket || length < 0 || (!bytes && length > 0)) {
    return zeph_error(kZephErrorDataChannel, "sctp send without a channel");
  }
  sctp_sendv_spa spa;
  memset(&spa, 0, sizeof(spa));
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID | SCTP_SEND_PRINFO_VALID;
  spa.sendv_sndinfo.snd_sid = association->stream_id;
  // Each call is one complete message (SCTP_EOR). The PPID carries the caller's type in network
  // order.
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  spa.sendv_sndinfo.snd_ppid = htonl(type);
  spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_NONE;
  // Ordered messages stay fully reliable. Unordered ones may expire by lifetime, or else by
  // retransmit count.
  if (!association->ordered) {
    spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
    if (association->lifetime_limited) {
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
      spa.sendv_prinfo.pr_value = association->lifetime_limited;
    } else if (association->retransmit_limited) {
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
      spa.sendv_prinfo.pr_value = association->retransmit_limited;
    }
  }
  ssize_t n = usrsctp_sendv(association->socket, bytes, static_cast<size_t>(length), nullptr, 0, &spa,
                            static_cast<socklen_t>(sizeof(spa)), SCTP_SENDV_SPA, 0);
  if (n < 0) return zeph_error(kZephErrorDataChannel, "sctp send error(%d)", errno);
  return 0;
}

// Packets may leave only while DTLS keys are installed and no close notify has been seen. A
// connected callback, when set, must also report nonzero.
bool zeph_datachannel_output_open(const ZephSctpAssociation* association) {
  const ZephDtls* dtls = association->dtls;
  if (!dtls || dtls->state != kZephDtlsKeysInstalled || dtls->close_notified) return false;
  return !association->connected || association->connected(association->context) != 0;
}

int32_t zeph_datachannel_output(ZephSctpAssociation* association, const uint8_t* bytes, int32_t length) {
  // While the gate is shut, the library's packet is dropped and 0 is still returned.
  if (!association || !zeph_datachannel_output_open(association)) return 0;
  return zeph_dtls_write(association->dtls, bytes, length);
}

// A null association is ignored.
void zeph_datachannel_close(ZephSctpAssociation* association) {
  if (association) destroy(association);
}
