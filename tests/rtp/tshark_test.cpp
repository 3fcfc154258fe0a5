// The packets our codecs write, dissected by Wireshark's tshark: an RTP packet
// with one-byte header extensions, RR with loss and jitter, XR with RRTR, PLI,
// Generic NACK and transport-wide feedback go
// into a capture file as UDP datagrams on loopback addresses (nothing is sent),
// and the test asserts the fields tshark reports.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rtp/rtcp_codec.h"
#include "rtp/rtp_codec.h"
#include "rtp/twcc_feedback.h"

namespace {

// Nothing in the capture says these ports carry RTP and RTCP, so dissect() tells tshark to decode
// each port that way.
constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;

// The pcap headers are written little-endian to match the magic number read back as 0xA1B2C3D4,
// while the IP and UDP fields go through put_be16 in network order.
void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put_le16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put_be16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// Classic pcap, Ethernet link type, one IPv4/UDP frame per payload.
class PcapWriter {
 public:
  PcapWriter() {
    put_le32(file_, 0xA1B2C3D4);  // magic, microsecond timestamps
    // The major and minor format numbers of the classic pcap file header.
    put_le16(file_, 2);
    put_le16(file_, 4);
    put_le32(file_, 0);      // time zone
    put_le32(file_, 0);      // accuracy
    put_le32(file_, 65535);  // snap length
    put_le32(file_, 1);      // Ethernet
  }

  void add_udp(uint16_t dst_port, const std::vector<uint8_t>& payload) {
    // A fixed 14-byte Ethernet header: two six-byte addresses, then the two-byte type field for
    // IPv4.
    std::vector<uint8_t> frame = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x08, 0x00};
    // The UDP length covers its own 8-byte header plus the payload. A 20-byte payload gives 28,
    // and the IPv4 total length on the next lines is then 48.
    const uint16_t udp_length = static_cast<uint16_t>(8 + payload.size());
    std::vector<uint8_t> ip = {0x45, 0x00};
    put_be16(ip, static_cast<uint16_t>(20 + udp_length));
    // The IP identification counts frames from 1. add_udp also reuses it as the record timestamp,
    // so frames stay distinct and ordered.
    put_be16(ip, ++ip_id_);
    put_be16(ip, 0x4000);  // don't fragment
    ip.push_back(64);      // TTL
    ip.push_back(17);      // UDP
    put_be16(ip, 0);       // checksum, filled below
    ip.insert(ip.end(), {127, 0, 0, 1, 127, 0, 0, 1});
    // Standard IPv4 header checksum: a one's-complement sum of the ten 16-bit words while the
    // checksum field is still zero. Carries above bit 15 are folded back in until none remain.
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    // Bytes 10 and 11 of the IPv4 header hold the checksum placeholder written above.
    ip[10] = static_cast<uint8_t>(checksum >> 8);
    ip[11] = static_cast<uint8_t>(checksum);
    frame.insert(frame.end(), ip.begin(), ip.end());
    put_be16(frame, 40000);  // source port
    put_be16(frame, dst_port);
    put_be16(frame, udp_length);
    // Over IPv4 a zero UDP checksum means none was computed, so the payload needs no pseudo-header
    // sum.
    put_be16(frame, 0);  // no checksum
    frame.insert(frame.end(), payload.begin(), payload.end());

    // The record time is a fixed base plus the frame's IP id, so each frame lies one second after
    // the previous one.
    put_le32(file_, 1700000000u + ip_id_);
    put_le32(file_, 0);
    // The captured and original lengths are equal: every frame is stored whole, well under the
    // snap length.
    put_le32(file_, static_cast<uint32_t>(frame.size()));
    put_le32(file_, static_cast<uint32_t>(frame.size()));
    file_.insert(file_.end(), frame.begin(), frame.end());
  }

  bool save(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(file_.data(), 1, file_.size(), f) == file_.size();
    // fclose is checked as well because buffered data may only fail to reach the file when it is
    // flushed on close. A failure there, a short fwrite or a failed open all yield false.
    return fclose(f) == 0 && ok;
  }

 private:
  std::vector<uint8_t> file_;
  uint16_t ip_id_ = 0;
};

bool tshark_present() {
  // system returns the shell's exit status, which is 0 only when `command -v` finds tshark on the
  // PATH.
  return system("command -v tshark >/dev/null 2>&1") == 0;
}

// Runs tshark over the capture and returns, per frame, field name -> value
// (several occurrences joined with ',').
std::vector<std::map<std::string, std::string>> dissect(const std::string& path,
                                                        const std::vector<std::string>& fields) {
  // Absolute times are printed in the zone of the environment.
  std::string cmd = "TZ=UTC tshark -n -r '" + path + "' -d udp.port==" + std::to_string(kRtpPort) +
                    ",rtp -d udp.port==" + std::to_string(kRtcpPort) +
                    ",rtcp -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  // tshark prints one column per -e in the same order, which is the order the parsing loop below
  // assigns columns to fields.
  for (const std::string& f : fields) cmd += " -e " + f;
  // Discarding stderr keeps warnings out of the output, so every line read back is one frame's
  // fields.
  cmd += " 2>/dev/null";
  std::vector<std::map<std::string, std::string>> frames;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return frames;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) out.append(chunk, n);
  int status = pclose(p);
  // A non-zero exit only records a failure; whatever output arrived is still parsed, so the
  // frame-count assertion reports too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> frame;
    std::istringstream cols(line);
    std::string value;
    for (const std::string& f : fields) {
      // Columns missing at the end of a line become empty strings. Every frame's map therefore
      // holds every requested field, and at() in the test never throws for an absent field.
      if (!std::getline(cols, value, '\t')) value.clear();
      frame[f] = value;
    }
    frames.push_back(frame);
  }
  return frames;
}

// Shrinks storage to the bytes the buffer used and returns a copy. The caller's vector is left
// short, which is why each later packet re-assigns it to full size before zeph_buffer_init.
std::vector<uint8_t> written(ZephBuffer* b, std::vector<uint8_t>& storage) {
  storage.resize(static_cast<size_t>(zeph_buffer_used(b)));
  return storage;
}

TEST(TsharkDissects, PacketsOurCodecsWrite) {
  // A machine without tshark skips the test instead of failing it.
  if (!tshark_present()) GTEST_SKIP() << "tshark is not installed";

  PcapWriter pcap;

  // RTP, one-byte header extensions (twcc id 3, audio level id 1), payload and
  // two padding bytes as the packetizer appends them.
  {
    ZephRtpExtensions ext;
    ext.has_extension = true;
    ext.twcc = {true, 3, 0x1234};
    ext.audio_level = {true, 1, 0x85};
    ZephRtpHeader h;
    h.payload_type = 111;
    h.marker = true;
    h.sequence = 65535;
    h.timestamp = 3000000000u;
    h.ssrc = 0xCAFEBABE;
    h.padding_length = 2;
    h.extensions = &ext;
    std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE);
    ZephBuffer b;
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    ASSERT_EQ(zeph_rtp_encode_header(&b, &h), 0);
    h.extensions = nullptr;
    // Three payload bytes, then two padding bytes. The last padding byte holds the padding count,
    // 2, matching padding_length and the padding bit that rtp.padding reports.
    for (uint8_t x : {0xF8, 0xFF, 0xFE, 0x02, 0x02}) zeph_buffer_write_u8(&b, x);  // payload, padding
    pcap.add_udp(kRtpPort, written(&b, out));
  }
  // RR, XR with RRTR, PLI, Generic NACK.
  {
    std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE);
    ZephBuffer b;
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    ZephReportBlock block;
    block.ssrc = 0x01020304;
    block.fraction_lost = 64;          // a quarter
    block.cumulative_lost = 0xFFFFFE;  // -2: duplicates outnumber losses
    // The extended highest sequence is cycles in the upper 16 bits and the sequence in the lower:
    // one wrap, then sequence 5.
    block.highest_sequence = 0x00010005;
    block.jitter = 1234;
    block.lsr = 0x11223344;
    // DLSR is in units of 1/65536 s, so 0x00018000 is 1.5 s.
    block.dlsr = 0x00018000;
    ASSERT_EQ(zeph_rtcp_write_rr(&b, 0xC0C0C0C0, &block), 0);
    pcap.add_udp(kRtcpPort, written(&b, out));

    out.assign(ZEPH_RTCP_BUFFER_SIZE, 0);
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    ASSERT_EQ(zeph_rtcp_write_xr_rrtr(&b, 0x01020304, 3900000000u, 0x80000000), 0);
    pcap.add_udp(kRtcpPort, written(&b, out));

    out.assign(ZEPH_RTCP_BUFFER_SIZE, 0);
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    ASSERT_EQ(zeph_rtcp_write_pli(&b, 0x05060708), 0);
    pcap.add_udp(kRtcpPort, written(&b, out));

    ZephRtcpPacket nack;
    nack.sender_ssrc = 0x0A0B0C0D;
    nack.nack.media_ssrc = 0x0A0B0C0D;
    // Numbers are added out of wrap order. The expected NACK below starts at 65534, so the encoder
    // orders them across the 16-bit wrap.
    for (uint16_t s : {100, 101, 116, 117, 200, 65534, 65535, 0, 1}) zeph_rtcp_nack_add(&nack.nack, s);
    out.assign(ZEPH_RTCP_BUFFER_SIZE, 0);
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    ASSERT_EQ(zeph_rtcp_encode_nack(&nack, &b), 0);
    zeph_rtcp_packet_destroy(&nack);
    pcap.add_udp(kRtcpPort, written(&b, out));
  }
  // Transport-wide feedback: a status vector with losses and a large delta,
  // then a run across the 16-bit wrap.
  for (const auto& arrivals : std::vector<std::vector<std::pair<uint16_t, int64_t>>>{
           {{0, 128000}, {1, 128250}, {4, 128500}, {5, 228500}, {6, 228750}},
           {{65534, 128000}, {65535, 128250}, {0, 128500}, {1, 128750}}}) {
    ZephTwccRecorder r;
    // This sender and media SSRC pair is what the feedback frames are checked against at the end.
    ASSERT_EQ(zeph_twcc_recorder_init(&r, 0xC0C0C0C0, 0x01020304), 0);
    for (const auto& a : arrivals) zeph_twcc_record(&r, a.first, a.second);
    std::vector<uint8_t> out(ZEPH_TWCC_MAX_PACKET);
    ZephBuffer b;
    zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
    bool more = false;
    // Five or four arrivals fit in one feedback packet, so `more` is not examined.
    ASSERT_EQ(zeph_twcc_write_feedback(&r, 300000, &b, &more), 0);
    pcap.add_udp(kRtcpPort, written(&b, out));
    zeph_twcc_recorder_destroy(&r);
  }

  char dir_template[] = "/tmp/lumivane-rtp-tshark-XXXXXX";
  // mkdtemp replaces the X's in place, so dir_template holds the created directory's name
  // afterwards.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/packets.pcap";
  // Cleanup runs on every exit from the test, including an ASSERT's early return. It is destroyed
  // before `path`, so its reference stays valid, and the file is unlinked first because rmdir only
  // removes an empty directory.
  struct Cleanup {
    const std::string& file;
    const char* dir;
    ~Cleanup() {
      unlink(file.c_str());
      rmdir(dir);
    }
  } cleanup{path, dir_template};
  ASSERT_TRUE(pcap.save(path));
  const std::vector<std::string> fields = {
      "rtp.version", "rtp.padding", "rtp.marker", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.ssrc",
      "rtp.ext.profile", "rtp.ext.len", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data",
      "rtp.padding.count", "rtcp.version", "rtcp.pt", "rtcp.rc", "rtcp.length", "rtcp.senderssrc",
      "rtcp.ssrc.identifier", "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.ssrc.jitter",
      "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.xr.bt", "rtcp.xr.bl", "rtcp.xr.timestamp", "rtcp.psfb.fmt", "rtcp.rtpfb.fmt", "rtcp.mediassrc", "rtcp.rtpfb.nack_pid",
      "rtcp.rtpfb.nack_blp", "rtcp.rtpfb.transportcc.baseseq", "rtcp.rtpfb.transportcc.statuscount",
      "rtcp.rtpfb.transportcc.reftime", "rtcp.rtpfb.transportcc.pktcount", "rtcp.rtpfb.transportcc.pktchunk",
      "rtcp.rtpfb.transportcc.recv_delta", "rtcp.rtpfb.transportcc_bad", "_ws.malformed", "_ws.expert.severity"};
  const auto frames = dissect(path, fields);
  // One RTP packet, four RTCP packets (RR, XR, PLI, NACK) and two transport-wide feedback packets,
  // in the order they were added.
  ASSERT_EQ(frames.size(), 7u);

  for (const auto& f : frames) {
    // An empty _ws.malformed means tshark flagged no frame as malformed.
    EXPECT_EQ(f.at("_ws.malformed"), "");
  }

  const auto& rtp = frames[0];
  EXPECT_EQ(rtp.at("rtp.version"), "2");
  EXPECT_EQ(rtp.at("rtp.padding"), "1");
  EXPECT_EQ(rtp.at("rtp.marker"), "1");
  EXPECT_EQ(rtp.at("rtp.p_type"), "111");
  EXPECT_EQ(rtp.at("rtp.seq"), "65535");
  EXPECT_EQ(rtp.at("rtp.timestamp"), "3000000000");
  EXPECT_EQ(rtp.at("rtp.ssrc"), "0xcafebabe");
  EXPECT_EQ(rtp.at("rtp.ext.profile"), "0xbede");
  // The extension block is 3 bytes for the twcc element plus 2 for audio level, 5 bytes padded to
  // 8, which is 2 words.
  EXPECT_EQ(rtp.at("rtp.ext.len"), "2");
  EXPECT_EQ(rtp.at("rtp.ext.rfc5285.id"), "3,1");
  EXPECT_EQ(rtp.at("rtp.ext.rfc5285.len"), "2,1");  // data bytes: L + 1
  EXPECT_EQ(rtp.at("rtp.ext.rfc5285.data"), "1234,85");
  EXPECT_EQ(rtp.at("rtp.padding.count"), "2");

  const auto& rr = frames[1];
  EXPECT_EQ(rr.at("rtcp.version"), "2");
  EXPECT_EQ(rr.at("rtcp.pt"), "201");
  EXPECT_EQ(rr.at("rtcp.rc"), "1");
  // RTCP length counts 32-bit words minus one: the header word, the sender SSRC and a six-word
  // report block make 8 words, so 7.
  EXPECT_EQ(rr.at("rtcp.length"), "7");
  EXPECT_EQ(rr.at("rtcp.senderssrc"), "0xc0c0c0c0");  // ours
  EXPECT_EQ(rr.at("rtcp.ssrc.identifier"), "0x01020304");
  EXPECT_EQ(rr.at("rtcp.ssrc.fraction"), "64");
  EXPECT_EQ(rr.at("rtcp.ssrc.cum_nr"), "-2");
  EXPECT_EQ(rr.at("rtcp.ssrc.ext_high"), std::to_string(0x00010005));
  EXPECT_EQ(rr.at("rtcp.ssrc.jitter"), "1234");
  EXPECT_EQ(rr.at("rtcp.ssrc.lsr"), std::to_string(0x11223344));
  EXPECT_EQ(rr.at("rtcp.ssrc.dlsr"), std::to_string(0x00018000));

  const auto& xr = frames[2];
  EXPECT_EQ(xr.at("rtcp.pt"), "207");
  // Header, SSRC, block header and the two-word NTP timestamp make 5 words, so 4. The RRTR block
  // itself is 2 words long.
  EXPECT_EQ(xr.at("rtcp.length"), "4");
  EXPECT_EQ(xr.at("rtcp.senderssrc"), "0x01020304");
  EXPECT_EQ(xr.at("rtcp.xr.bt"), "4");
  EXPECT_EQ(xr.at("rtcp.xr.bl"), "2");
  // NTP 3900000000.5 s is 1691011200.5 s after 1970.
  EXPECT_EQ(xr.at("rtcp.xr.timestamp"), "Aug  2, 2023 21:20:00.500000000 UTC");

  const auto& pli = frames[3];
  EXPECT_EQ(pli.at("rtcp.pt"), "206");
  EXPECT_EQ(pli.at("rtcp.psfb.fmt"), "1");
  // Header plus sender and media SSRC make 3 words, so 2. The writer takes a single SSRC and
  // places it in both fields.
  EXPECT_EQ(pli.at("rtcp.length"), "2");
  EXPECT_EQ(pli.at("rtcp.senderssrc"), "0x05060708");
  EXPECT_EQ(pli.at("rtcp.mediassrc"), "0x05060708");

  const auto& nack = frames[4];
  EXPECT_EQ(nack.at("rtcp.pt"), "205");
  EXPECT_EQ(nack.at("rtcp.rtpfb.fmt"), "1");
  EXPECT_EQ(nack.at("rtcp.length"), "6");
  EXPECT_EQ(nack.at("rtcp.senderssrc"), "0x0a0b0c0d");
  EXPECT_EQ(nack.at("rtcp.mediassrc"), "0x0a0b0c0d");
  // tshark lists each PID followed by the numbers its bitmask marks, counting
  // past 65535 instead of wrapping.
  std::vector<uint16_t> lost;
  std::istringstream pids(nack.at("rtcp.rtpfb.nack_pid"));
  // The cast to uint16_t folds tshark's counts past 65535 back, so 65536 becomes 0.
  for (std::string pid; std::getline(pids, pid, ',');) lost.push_back(static_cast<uint16_t>(std::stoul(pid)));
  EXPECT_EQ(lost, (std::vector<uint16_t>{65534, 65535, 0, 1, 100, 101, 116, 117, 200}));
  // Four FCI entries, matching length 6. PID 65534 with 0x0007 adds 65535, 0 and 1; PID 100 with
  // 0x8001 adds 101 and 116; PID 117 and PID 200 carry empty masks.
  EXPECT_EQ(nack.at("rtcp.rtpfb.nack_blp"), "0x0007,0x8001,0x0000,0x0000");

  const auto& mixed = frames[5];
  EXPECT_EQ(mixed.at("rtcp.pt"), "205");
  EXPECT_EQ(mixed.at("rtcp.rtpfb.fmt"), "15");
  EXPECT_EQ(mixed.at("rtcp.senderssrc"), "0xc0c0c0c0");
  EXPECT_EQ(mixed.at("rtcp.mediassrc"), "0x01020304");
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.baseseq"), "0");
  // Seven statuses cover sequences 0 to 6, losses included. The reference time 2 is 128000 us in
  // 64 ms units.
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.statuscount"), "7");
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.reftime"), "2");
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.pktcount"), "0");
  // The top bit 1 marks a status vector and the next bit 1 marks two-bit symbols. The symbols read
  // 01 01 00 00 01 10 01: small, small, lost, lost, small, large, small.
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.pktchunk"), std::to_string(0xD419));  // two-bit vector
  // One delta per arrival, in 250 us: 0, 1, 1 (sequence 0, 1, 4), two bytes
  // for the 100 ms of sequence 5, then 1.
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc.recv_delta"), "0x00,0x01,0x01,0x0190,0x01");
  EXPECT_EQ(mixed.at("rtcp.rtpfb.transportcc_bad"), "");

  const auto& wrap = frames[6];
  EXPECT_EQ(wrap.at("rtcp.rtpfb.transportcc.baseseq"), "65534");
  EXPECT_EQ(wrap.at("rtcp.rtpfb.transportcc.statuscount"), "4");
  // The top bit 0 marks a run-length chunk; the next two bits, 01, give the symbol "small delta",
  // and the low bits give a run of 4.
  EXPECT_EQ(wrap.at("rtcp.rtpfb.transportcc.pktchunk"), std::to_string(0x2004));  // run of 4
  // The first arrival equals the 128 ms reference exactly, giving delta 0. Each later one is 250
  // us on, which is one tick.
  EXPECT_EQ(wrap.at("rtcp.rtpfb.transportcc.recv_delta"), "0x00,0x01,0x01,0x01");
}

}  // namespace
