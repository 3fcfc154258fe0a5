// Transport-wide feedback from arbitrary arrivals. Input: records of four
// bytes — u16 transport-wide sequence number, the time step since the last
// arrival in 250 µs units (u8), and a flag byte whose low bit asks for
// feedback now. Every packet written must stay within its size and read back
// with the draft's reader, every reported arrival must be one we recorded
// (to the delta's rounding), and memory stays the fixed window.
#include <cstdlib>
#include <map>
#include <vector>

#include "rtp/twcc_feedback.h"
#include "tests/rtp/fuzz/fuzz_support.h"
#include "tests/rtp/twcc_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZephTwccRecorder r;
  if (zeph_twcc_recorder_init(&r, 1, 2) != 0) return 0;
  // Every arrival of each sequence number, for the check of what comes out:
  // after a jump beyond the window a number may come back and count anew.
  std::map<uint16_t, std::vector<int64_t>> arrivals;
  int64_t now = 1000000;
  for (size_t at = 0; at + 4 <= size; at += 4) {
    uint16_t seq = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    now += data[at + 2] * 250;
    bool at_once = zeph_twcc_record(&r, seq, now);
    arrivals[seq].push_back(now);
    int64_t next = 0;
    if (!at_once && !(data[at + 3] & 1) && !zeph_twcc_due(&r, now, &next)) continue;
    bool more = true;
    for (int round = 0; more && round < 16; ++round) {
      uint8_t out[ZEPH_TWCC_MAX_PACKET];
      ZephBuffer b;
      zeph_buffer_init(&b, out, sizeof(out));
      FUZZ_CHECK(zeph_twcc_write_feedback(&r, now, &b, &more) == 0);
      size_t n = static_cast<size_t>(zeph_buffer_used(&b));
      if (n == 0) break;
      FUZZ_CHECK(n <= ZEPH_TWCC_MAX_PACKET && n % 4 == 0);
      twcc_test::Feedback fb;
      FUZZ_CHECK(twcc_test::read_feedback(out, n, &fb));
      FUZZ_CHECK(!fb.statuses.empty() && fb.statuses.back().received);
      for (const twcc_test::Status& s : fb.statuses) {
        if (!s.received) continue;
        auto it = arrivals.find(s.sequence);
        FUZZ_CHECK(it != arrivals.end());
        // Each delta rounds to 250 µs, and the rounding does not add up.
        bool recorded = false;
        for (int64_t t : it->second) recorded = recorded || std::llabs(s.arrival_us - t) <= 125;
        FUZZ_CHECK(recorded);
      }
    }
    FUZZ_CHECK(r.pending >= 0 && r.pending <= ZEPH_TWCC_WINDOW);
  }
  zeph_twcc_recorder_destroy(&r);
  return 0;
}
