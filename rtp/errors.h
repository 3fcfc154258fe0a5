// Result codes of the RTP media transport. Every operation returns 0 on
// success or one of these; the failing layer writes it once through zeph_error.
#pragma once

#include <cstdint>

enum ZephRtpErrorCode : int32_t {
  // An RTP header-extension element that breaks its own rules; a packet whose
  // SSRC belongs to no track.
  kZephErrorRtpInvalid = 5006,
  // An RTCP packet shorter than its header, its length field, or the body its
  // type carries; unknown payload-specific feedback.
  kZephErrorRtcpSize = 5007,
  // A buffer does not hold the bytes a field needs; a NAL-unit rule is broken;
  // the video cache overflows.
  kZephErrorBuffer = 5011,
  // A malformed extended report.
  kZephErrorRtcpXr = 5016,
  // A receiver report that carries no report block. Not a failure for the
  // caller: the compound decoder skips such a packet.
  kZephErrorRtcpNoReportBlock = 5031,
};
