#include "rtp/receive_window.h"

void zeph_recv_window_update(ZephRecvWindow* w, uint16_t s, uint16_t* first, uint16_t* last) {
  *first = *last = s;
  if (!w->initialized) {
    w->begin = s;
    w->end = static_cast<uint16_t>(s + 1);
    w->initialized = true;
    // The wrap count follows `end`: a first packet 65535 already puts end
    // past the wrap, so the extended highest sequence reads 65535.
    if (w->end == 0) ++w->cycles;
    return;
  }
  if (zeph_seq_diff(s, w->end) >= 0) {
    *first = w->end;
    *last = s;
    uint16_t new_end = static_cast<uint16_t>(s + 1);
    if (new_end < w->end) ++w->cycles;
    w->end = new_end;
    return;
  }
  if (zeph_seq_diff(w->begin, s) > 0) {
    // The numbers between this late packet and the old begin are missing;
    // the packet itself is here and is not asked for again.
    *first = static_cast<uint16_t>(s + 1);
    *last = w->begin;
    w->begin = s;
  }
}

void zeph_recv_window_reset(ZephRecvWindow* w) {
  w->initialized = false;
  w->begin = 0;
  w->end = 0;
}

uint32_t zeph_recv_window_extended_highest(const ZephRecvWindow* w) {
  return static_cast<uint32_t>(w->cycles * 65536u + w->end - 1u);
}
