/*
 * Turns Opus frames and H.264/H.265 NAL units into RTP packets and sends each one through the
 * publish stream. zeph_publish_video sends configuration frames to send_parameter_sets, NAL units
 * of up to ZEPH_FRAGMENT_SIZE bytes to send_single and larger ones to send_fragments;
 * zeph_publish_audio sends each frame as one packet. Every path fills one of the packetizer's
 * reused ZephRtpPacket records with set_header and describes its payload in a Payload.
 * encode_and_send then writes the header, the optional transport-wide sequence extension, the
 * payload and the padding into the next slot of the medium's ring. The transport_sequence counter
 * is shared by audio and video, while sequence numbers, rings and records are kept per medium.
 */
#include "rtp/packetizer.h"

#include <new>

#include "base/log.h"

namespace {

// Packets are encoded into a ring slot, leaving room for the SRTP trailer.
constexpr int32_t kEncodeRoom = ZEPH_PACKET_SLOT_SIZE - 32;

// Which fields are read depends on payload_kind: raw payloads use data and length, fragments also
// use fu, and aggregations use only units. Every pointer is borrowed for one encode_and_send call.
struct Payload {
  const uint8_t* data = nullptr;  // raw
  int32_t length = 0;
  const ZephFuHeader* fu = nullptr;       // fragment
  const ZephNaluVector* units = nullptr;  // aggregation
};

// The record is reset first because each record is reused for every packet of its kind.
void set_header(ZephRtpPacket* packet, uint32_t ssrc, uint16_t sequence, uint8_t pt, bool marker, uint32_t ts,
                int32_t kind, int32_t media) {
  zeph_rtp_packet_reset(packet);
  packet->header.ssrc = ssrc;
  packet->header.sequence = sequence;
  packet->header.payload_type = pt;
  packet->header.marker = marker;
  packet->header.timestamp = ts;
  packet->payload_kind = kind;
  packet->media_kind = media;
}

// The ring slot comes from the medium the packet was tagged with, so audio and video never share
// slots.
int32_t encode_and_send(ZephPublishStream* stream, ZephRtpPacketizer* p, ZephRtpPacket* packet, const Payload& pl) {
  bool video = packet->media_kind == ZEPH_MEDIA_VIDEO;
  uint8_t* slot = zeph_packet_ring_next(video ? p->video_ring : p->audio_ring);
  ZephBuffer b;
  // The writer is limited to kEncodeRoom so the last 32 bytes of the slot stay free, while
  // zeph_rtp_send is told the whole slot size.
  zeph_buffer_init(&b, slot, kEncodeRoom);
  // Every packet carries the next transport-wide sequence number, so that
  // the peer's feedback can tell what arrived when.
  ZephRtpExtensions ext;
  // Any other id, such as 0 when the peer did not accept the extension, sends the packet with no
  // extension; 1-14 is the id range of one-byte header extensions.
  if (p->twcc_id >= 1 && p->twcc_id <= 14) {
    ext.has_extension = true;
    ext.twcc.present = true;
    ext.twcc.id = static_cast<uint8_t>(p->twcc_id);
    // The counter is a uint16_t, so after 65535 it wraps to 0.
    ext.twcc.sequence = p->transport_sequence++;
    packet->header.extensions = &ext;
  }
  int32_t err = zeph_rtp_encode_header(&b, &packet->header);
  packet->header.extensions = nullptr;  // the record's own; a reset must not free it
  if (err != 0) return zeph_error(err, "rtp header(%d) encode packet fail", packet->payload_kind);

  switch (packet->payload_kind) {
    case ZEPH_PAYLOAD_FRAGMENT:
      // Only codec 1 selects H.265; any other value encodes as H.264.
      err = p->codec == 1 ? zeph_h265_encode_fu(&b, pl.fu, pl.data, pl.length)
                          : zeph_h264_encode_fua(&b, pl.fu, pl.data, pl.length);
      break;
    case ZEPH_PAYLOAD_AGGREGATION:
      err = p->codec == 1 ? zeph_h265_encode_ap(&b, pl.units) : zeph_h264_encode_stap(&b, pl.units);
      break;
    default:
      // Room is checked before writing. A zero-length raw payload writes nothing and still
      // succeeds.
      if (!zeph_buffer_require(&b, pl.length)) {
        err = zeph_error(kZephErrorBuffer, "requires %d bytes", pl.length);
      } else if (pl.length > 0) {
        zeph_buffer_write_bytes(&b, pl.data, pl.length);
      }
      break;
  }
  if (err != 0) return zeph_error(err, "rtp payload(%d) encode packet fail", packet->payload_kind);

  // Each padding byte holds the padding count, so the last byte tells the receiver how much to
  // strip; for example, 3 writes 03 03 03.
  uint8_t padding = packet->header.padding_length;
  if (padding > 0) {
    if (!zeph_buffer_require(&b, padding)) return zeph_error(kZephErrorBuffer, "padding requires %d bytes", padding);
    for (uint8_t i = 0; i < padding; ++i) zeph_buffer_write_u8(&b, padding);
  }
  return zeph_rtp_send(stream, video, packet->header.sequence, slot, zeph_buffer_used(&b), ZEPH_PACKET_SLOT_SIZE);
}

uint8_t video_pt(const ZephRtpPacketizer* p) { return p->codec == 1 ? ZEPH_PT_H265 : ZEPH_PT_H264; }

// Every single-NAL packet gets the marker bit, and the NAL header stays in the payload.
int32_t send_single(ZephPublishStream* stream, ZephRtpPacketizer* p, const uint8_t* nal, int32_t size, uint32_t ts) {
  ZephRtpPacket* packet = &p->single;
  set_header(packet, p->video_ssrc, p->video_sequence++, video_pt(p), true, ts, ZEPH_PAYLOAD_RAW, ZEPH_MEDIA_VIDEO);
  // H.265 keeps the type in bits 1-6 of the first byte and H.264 in its low 5 bits: 0x26 gives 19
  // for H.265, and 0x65 gives 5 for H.264.
  packet->nalu_type = p->codec == 1 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
  Payload pl;
  pl.data = nal;
  pl.length = size;
  int32_t err = encode_and_send(stream, p, packet, pl);
  if (err != 0) {
    zeph_error(err, "encode packet");
    return zeph_error(err, "package single nalu");
  }
  return 0;
}

// Fragments of 1300 bytes, the last one shorter. A remainder that is an exact
// multiple of 1300 ends with a full fragment; a single fragment would carry
// both the start and the end bit, which the payload formats forbid, so that
// case is cut 1299 + 1.
int32_t send_fragments(ZephPublishStream* stream, ZephRtpPacketizer* p, const uint8_t* nal, int32_t size,
                       uint32_t ts) {
  // The NAL header is not sent as data, because the FU headers carry its fields for the receiver
  // to rebuild it.
  int32_t header_bytes = p->codec == 1 ? 2 : 1;
  const uint8_t* data = nal + header_bytes;
  int32_t remaining = size - header_bytes;
  // This is ceiling division. H.264 with size 3001 leaves 3000 bytes, so count = 4299 / 1300 = 3,
  // sent as 1300, 1300 and 400.
  int32_t count = (remaining + ZEPH_FRAGMENT_SIZE - 1) / ZEPH_FRAGMENT_SIZE;
  int32_t first_size = ZEPH_FRAGMENT_SIZE;
  // This only happens when remaining is 1300 or less. For example, an H.264 NAL of 1301 bytes
  // leaves 1300 and is sent as 1299 + 1.
  if (count == 1) {
    count = 2;
    first_size = remaining - 1;
  }
  ZephFuHeader& fu = p->fu;
  // For H.264 only the F and NRI bits of the original header are kept; for H.265 the value is the
  // FU payload type, 49.
  fu.header_bits = p->codec == 1 ? 49 : static_cast<uint8_t>(nal[0] & 0xE0);
  fu.nalu_type = p->codec == 1 ? static_cast<uint8_t>((nal[0] >> 1) & 0x3F) : static_cast<uint8_t>(nal[0] & 0x1F);
  for (int32_t i = 0; i < count; ++i) {
    // The last fragment takes whatever is left, so rounding never loses or repeats bytes.
    int32_t length = i == 0 ? first_size : (i == count - 1 ? remaining : ZEPH_FRAGMENT_SIZE);
    fu.start = i == 0;
    fu.end = i == count - 1;
    ZephRtpPacket* packet = &p->fragment;
    // The marker bit is set only on the fragment that carries the end bit.
    set_header(packet, p->video_ssrc, p->video_sequence++, video_pt(p), fu.end, ts, ZEPH_PAYLOAD_FRAGMENT,
               ZEPH_MEDIA_VIDEO);
    packet->nalu_type = p->codec == 1 ? ZEPH_H265_FU : ZEPH_H264_FU_A;
    Payload pl;
    pl.data = data;
    pl.length = length;
    pl.fu = &fu;
    int32_t err = encode_and_send(stream, p, packet, pl);
    if (err != 0) {
      zeph_error(err, "encode packet");
      return zeph_error(err, "package fu-a");
    }
    data += length;
    remaining -= length;
  }
  return 0;
}

// The value is read big-endian: bytes 0x01 0x2C give 300.
uint16_t read_u16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

// One parameter set whose u16 length stands at `at`; false when it runs past
// the frame.
bool take(const ZephFrame* f, int32_t at, const uint8_t** unit, int32_t* length, int32_t* next) {
  // The length field itself must fit inside the frame.
  if (at < 0 || at + 2 > f->size) return false;
  *length = read_u16(f->payload + at);
  // The length is compared with the bytes after the field, so at + 2 + length never runs past the
  // frame. For example, with size 20 and at 11, the length may be at most 7.
  if (*length > f->size - (at + 2)) return false;
  *unit = f->payload + at + 2;
  *next = at + 2 + *length;
  return true;
}

// Finds the parameter sets in a configuration frame (the layouts the frame
// assembly builds) and puts them into the vector.
int32_t collect_parameter_sets(ZephRtpPacketizer* p, const ZephFrame* f) {
  const uint8_t *a, *b, *c;
  int32_t la, lb, lc, next;
  if (p->codec == 1) {
    // ... 0x20 00 01 | u16 VPS len at 31 | VPS at 33 | 0x21 00 01 | u16 | SPS | 0x22 00 01 | u16 | PPS
    if (!take(f, 31, &a, &la, &next) || !take(f, next + 3, &b, &lb, &next) || !take(f, next + 3, &c, &lc, &next)) {
      return zeph_error(kZephErrorBuffer, "configuration frame of %d bytes holds no VPS, SPS and PPS", f->size);
    }
  } else {
    // ... 0xE1 | u16 SPS len at 11 | SPS at 13 | PPS count | u16 PPS len | PPS
    if (!take(f, 11, &a, &la, &next) || !take(f, next + 1, &b, &lb, &next)) {
      return zeph_error(kZephErrorBuffer, "configuration frame of %d bytes holds no SPS and PPS", f->size);
    }
    c = nullptr;
    lc = 0;
  }
  // An empty set is rejected. For H.264, c is null, so only two lengths are checked.
  if (la <= 0 || lb <= 0 || (c && lc <= 0)) return zeph_error(kZephErrorBuffer, "empty parameter set");
  // The vector is cleared first so units from an earlier configuration frame are not sent again.
  zeph_nalu_vector_clear(&p->units);
  // For H.264 the SPS's first byte, its NAL header, supplies the header bits.
  p->units.header_bits = p->codec == 1 ? 48 : a[0];
  // The vector stores pointers into the frame's bytes, so the frame must stay valid until the
  // packet is encoded.
  int32_t err = zeph_nalu_vector_append(&p->units, const_cast<uint8_t*>(a), la);
  if (err == 0) err = zeph_nalu_vector_append(&p->units, const_cast<uint8_t*>(b), lb);
  if (err == 0 && c) err = zeph_nalu_vector_append(&p->units, const_cast<uint8_t*>(c), lc);
  return err;
}

int32_t send_parameter_sets(ZephPublishStream* stream, ZephRtpPacketizer* p, const ZephFrame* f) {
  int32_t err = collect_parameter_sets(p, f);
  if (err != 0) return err;
  ZephRtpPacket* packet = &p->aggregation;
  // The marker bit stays clear, because the parameter sets precede the picture's own NAL units
  // under the same timestamp.
  set_header(packet, p->video_ssrc, p->video_sequence++, video_pt(p), false, static_cast<uint32_t>(f->pts),
             ZEPH_PAYLOAD_AGGREGATION, ZEPH_MEDIA_VIDEO);
  packet->nalu_type = p->codec == 1 ? ZEPH_H265_AP : ZEPH_H264_STAP_A;
  Payload pl;
  pl.units = &p->units;
  err = encode_and_send(stream, p, packet, pl);
  // The vector is cleared on success and on failure, so no pointers into the caller's frame
  // outlive the call.
  zeph_nalu_vector_clear(&p->units);
  if (err != 0) return zeph_error(err, "encode packet");
  return 0;
}

}  // namespace

int32_t zeph_packetizer_create(int32_t codec, uint32_t video_ssrc, uint32_t audio_ssrc, ZephPacketRing* video_ring,
                               ZephPacketRing* audio_ring, ZephRtpPacketizer** out) {
  *out = nullptr;
  // On any failure *out stays null.
  ZephRtpPacketizer* p = new (std::nothrow) ZephRtpPacketizer();
  if (!p) return zeph_error(kZephErrorBuffer, "packetizer out of memory");
  p->codec = codec;
  p->video_ssrc = video_ssrc;
  p->audio_ssrc = audio_ssrc;
  int32_t err = zeph_nalu_vector_init(&p->units);
  // Both rings must be given to be borrowed. If either is missing, the packetizer creates and owns
  // two new rings and ignores the one that was passed.
  if (err == 0 && video_ring && audio_ring) {
    p->video_ring = video_ring;
    p->audio_ring = audio_ring;
  } else if (err == 0) {
    p->owns_rings = true;
    err = zeph_packet_ring_create(ZEPH_SEND_RING_VIDEO_SLOTS, &p->video_ring);
    if (err == 0) err = zeph_packet_ring_create(ZEPH_SEND_RING_AUDIO_SLOTS, &p->audio_ring);
  }
  if (err != 0) {
    // Destroy releases whatever was set up before the failure.
    zeph_packetizer_destroy(p);
    return err;
  }
  *out = p;
  return 0;
}

void zeph_packetizer_destroy(ZephRtpPacketizer* p) {
  if (!p) return;
  // Borrowed rings belong to the caller and are left alone.
  if (p->owns_rings) {
    zeph_packet_ring_destroy(p->video_ring);
    zeph_packet_ring_destroy(p->audio_ring);
  }
  zeph_nalu_vector_destroy(&p->units);
  // The reused packet records are reset so anything they still hold is released before delete.
  zeph_rtp_packet_reset(&p->fragment);
  zeph_rtp_packet_reset(&p->single);
  zeph_rtp_packet_reset(&p->aggregation);
  zeph_rtp_packet_reset(&p->audio);
  delete p;
}

int32_t zeph_publish_audio(ZephPublishStream* stream, ZephRtpPacketizer* p, const ZephFrame* frame) {
  // A missing or empty frame is skipped with success, and no sequence number is used.
  if (!frame || !frame->payload || frame->size <= 0) return 0;
  ZephRtpPacket* packet = &p->audio;
  // The sequence counter advances before encoding, so a failed send still uses up its number.
  set_header(packet, p->audio_ssrc, p->audio_sequence++, ZEPH_PT_OPUS, true, static_cast<uint32_t>(frame->pts),
             ZEPH_PAYLOAD_RAW, ZEPH_MEDIA_AUDIO);
  Payload pl;
  pl.data = frame->payload;
  pl.length = frame->size;
  int32_t err = encode_and_send(stream, p, packet, pl);
  if (err != 0) return zeph_error(err, "encode packet");
  return 0;
}

int32_t zeph_publish_video(ZephPublishStream* stream, ZephRtpPacketizer* p, const ZephFrame* frame) {
  if (!frame || !frame->payload || frame->size <= 0) return 0;
  // Configuration frames are handled before the NAL-header length check, because they carry the
  // length-prefixed parameter set layout.
  if (frame->frameType == ZEPH_FRAME_CONFIG) return send_parameter_sets(stream, p, frame);
  int32_t header_bytes = p->codec == 1 ? 2 : 1;
  if (frame->size < header_bytes) {
    return zeph_error(kZephErrorBuffer, "nal unit of %d bytes", frame->size);
  }
  uint32_t ts = static_cast<uint32_t>(frame->pts);
  // 1300 bytes including the header still go as one packet; 1301 bytes are fragmented.
  if (frame->size <= ZEPH_FRAGMENT_SIZE) return send_single(stream, p, frame->payload, frame->size, ts);
  return send_fragments(stream, p, frame->payload, frame->size, ts);
}
