// Connectivity checks of a full ICE agent: the sample messages of RFC 5769,
// the answers to incoming checks, and which responses count as answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtc/stun.h"
#include "rtc/stun_check.h"

namespace {

// RFC 5769 §2.1: Binding request with SOFTWARE, PRIORITY, ICE-CONTROLLED,
// USERNAME "evtj:h6vY", MESSAGE-INTEGRITY and FINGERPRINT.
const uint8_t kSampleRequest[] = {
    0x00, 0x01, 0x00, 0x58,  // Binding request, length 88
    0x21, 0x12, 0xa4, 0x42,  // magic cookie
    0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,  // transaction id
    0x80, 0x22, 0x00, 0x10,  // SOFTWARE "STUN test client"
    0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74,
    0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,  // PRIORITY
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,  // ICE-CONTROLLED tie breaker
    0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20,  // USERNAME
    0x00, 0x08, 0x00, 0x14,  // MESSAGE-INTEGRITY
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71,
    0xa2,
    0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf,  // FINGERPRINT
};

// RFC 5769 §2.2: Binding success response, mapped address 192.0.2.1:32853.
const uint8_t kSampleResponse[] = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42,
    0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,
    0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,  // SOFTWARE
    0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,  // XOR-MAPPED-ADDRESS
    0x00, 0x08, 0x00, 0x14,
    0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7,
    0xd7,
    0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
};

// The key the samples' MESSAGE-INTEGRITY values verify with; the test also shows it fails with one
// letter's case changed.
const char kSamplePassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Our side of the table below.
const char kUfrag[] = "ours";
// Our side's password: incoming checks sealed with it are accepted, and our success answers are
// sealed with it.
const char kPwd[] = "our-ice-password-0123456789";
const uint32_t kPeerIp = 0x0A000102;  // 10.0.1.2
const uint16_t kPeerPort = 50000;

// A peer's check as a full agent sends it: USERNAME, PRIORITY,
// ICE-CONTROLLING, USE-CANDIDATE, then integrity and FINGERPRINT.
std::vector<uint8_t> peer_check(const std::string& username, const char* key, uint16_t type = 0x0001) {
  // Type, a zero length field, the magic cookie, then a 12-byte transaction id of 0x40 to 0x4b,
  // which the answer test compares with bytes 8 to 19 of each reply.
  std::vector<uint8_t> m = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0, 0x21, 0x12, 0xa4, 0x42};
  for (int i = 0; i < 12; ++i) m.push_back(static_cast<uint8_t>(0x40 + i));
  // Appends one attribute: type, unpadded value length, value, then zeros up to the next multiple
  // of four. An empty value, as for USE-CANDIDATE, takes just the 4 header bytes.
  auto attr = [&m](uint16_t t, const std::string& v) {
    m.push_back(static_cast<uint8_t>(t >> 8));
    m.push_back(static_cast<uint8_t>(t));
    m.push_back(static_cast<uint8_t>(v.size() >> 8));
    m.push_back(static_cast<uint8_t>(v.size()));
    m.insert(m.end(), v.begin(), v.end());
    while (m.size() % 4) m.push_back(0);
  };
  attr(kZephStunUsername, username);
  // A 4-byte PRIORITY value and an 8-byte tie breaker of 0x07 bytes.
  attr(kZephStunPriority, std::string("\x6e\x00\x01\xff", 4));
  attr(kZephStunIceControlling, std::string(8, '\x07'));
  attr(kZephStunUseCandidate, "");
  // length is the message size before sealing. The buffer is grown to kZephStunMessageSize so seal
  // has room to append, and is then cut to the length seal reports.
  int32_t length = static_cast<int32_t>(m.size());
  m.resize(kZephStunMessageSize);
  EXPECT_EQ(zeph_stun_seal(m.data(), kZephStunMessageSize, &length, key), 0);
  m.resize(static_cast<size_t>(length));
  return m;
}

}  // namespace

// Both samples parse, their integrity and fingerprint verify, and our own
// HMAC, CRC and XOR-MAPPED-ADDRESS code writes the samples' attribute bytes.
TEST(StunCheck, Rfc5769SamplesParseVerifyAndAreReproduced) {
  struct Sample {
    const char* name;
    const uint8_t* bytes;
    int32_t length;
  } samples[] = {{"request", kSampleRequest, sizeof(kSampleRequest)},
                 {"response", kSampleResponse, sizeof(kSampleResponse)}};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    ZephStunParsed p;
    ASSERT_EQ(zeph_stun_parse(s.bytes, s.length, &p), 0);
    // FINGERPRINT is the last 8 bytes (4 header plus 4 value) and MESSAGE-INTEGRITY the 24 before
    // them (4 header plus a 20-byte HMAC), hence length - 8 and length - 32.
    EXPECT_EQ(p.fingerprint_offset, s.length - 8);
    EXPECT_EQ(p.integrity_offset, s.length - 32);
    EXPECT_EQ(zeph_stun_verify(s.bytes, &p, kSamplePassword), 0);
    // The same password with its last letter's case changed must fail, proving verification
    // depends on the exact key.
    EXPECT_NE(zeph_stun_verify(s.bytes, &p, "VOkJxbRl1RmTxUk/WvJxBT"), 0);
    // Seal the part before MESSAGE-INTEGRITY again: the same 52 bytes follow.
    std::vector<uint8_t> copy(s.bytes, s.bytes + p.integrity_offset);
    // Room for seal to append the two trailing attributes.
    copy.resize(kZephStunMessageSize);
    int32_t length = p.integrity_offset;
    ASSERT_EQ(zeph_stun_seal(copy.data(), kZephStunMessageSize, &length, kSamplePassword), 0);
    ASSERT_EQ(length, s.length);
    EXPECT_EQ(memcmp(copy.data(), s.bytes, static_cast<size_t>(length)), 0);
  }
  ZephStunParsed request;
  ASSERT_EQ(zeph_stun_parse(kSampleRequest, sizeof(kSampleRequest), &request), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.username), request.username_length), "evtj:h6vY");
  EXPECT_EQ(request.priority, 0x6e0001ffu);
  EXPECT_EQ(request.ice_controlled, 1);
  ZephStunParsed response;
  ASSERT_EQ(zeph_stun_parse(kSampleResponse, sizeof(kSampleResponse), &response), 0);
  ASSERT_EQ(response.has_mapped, 1);
  EXPECT_EQ(response.mapped_ipv4, 0xC0000201u);
  EXPECT_EQ(response.mapped_port, 32853);
  uint8_t mapped[8];
  // Offset 40 is the XOR-MAPPED-ADDRESS value: 20 header bytes, 16 for SOFTWARE (4 plus 11 padded
  // to 12), then its own 4-byte attribute header.
  zeph_stun_xor_mapped_ipv4(0xC0000201u, 32853, mapped);
  EXPECT_EQ(memcmp(mapped, kSampleResponse + 40, 8), 0);
  // One flipped bit anywhere before it breaks FINGERPRINT: the message is refused.
  std::vector<uint8_t> flipped(kSampleResponse, kSampleResponse + sizeof(kSampleResponse));
  // Byte 30 lies inside the SOFTWARE value, well before FINGERPRINT, and parse itself must refuse
  // the message.
  flipped[30] ^= 0x01;
  EXPECT_NE(zeph_stun_parse(flipped.data(), static_cast<int32_t>(flipped.size()), &response), 0);
}

TEST(StunCheck, IncomingChecksAreAnsweredByTheirCredentials) {
  const std::vector<uint8_t> good = peer_check("ours:theirs", kPwd);
  std::vector<uint8_t> bad_fingerprint = good;
  // Flipping the final byte spoils only the FINGERPRINT value.
  bad_fingerprint.back() ^= 0xff;
  // Dropping 6 bytes leaves the datagram shorter than its length field claims.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
  std::vector<uint8_t> length_too_long = good;
  // Raising the length field by 4 claims more bytes than the datagram holds.
  length_too_long[3] += 4;
  // There are three outcomes. The right credentials get a success reply. A username mismatch,
  // including a mere prefix match, or a wrong key gets a 401 error reply. Anything malformed, or
  // not a request, is dropped with nothing written.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t want;
    uint16_t want_type;  // of the reply, 0 when none
    int32_t want_error;
  } cases[] = {
      {"right credentials", good, kZephStunCheckAccepted, 0x0101, 0},
      {"wrong USERNAME", peer_check("other:theirs", kPwd), kZephStunCheckRejected, 0x0111, 401},
      {"our fragment as a prefix only", peer_check("oursx:theirs", kPwd), kZephStunCheckRejected, 0x0111, 401},
      {"wrong key", peer_check("ours:theirs", "not-our-password"), kZephStunCheckRejected, 0x0111, 401},
      {"bad FINGERPRINT", bad_fingerprint, kZephStunCheckDropped, 0, 0},
      {"truncated", truncated, kZephStunCheckDropped, 0, 0},
      {"length beyond the datagram", length_too_long, kZephStunCheckDropped, 0, 0},
      {"indication, not a request", peer_check("ours:theirs", kPwd, 0x0011), kZephStunCheckDropped, 0, 0},
      {"a response, not a request", peer_check("ours:theirs", kPwd, 0x0101), kZephStunCheckDropped, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kZephStunMessageSize];
    // n starts at -1, so a dropped message must actively report zero bytes.
    int32_t n = -1;
    EXPECT_EQ(zeph_stun_answer_check(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), kUfrag, kPwd, kPeerIp,
                                     kPeerPort, out, sizeof(out), &n),
              c.want);
    if (!c.want_type) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ZephStunParsed reply;
    ASSERT_EQ(zeph_stun_parse(out, n, &reply), 0);
    EXPECT_EQ(reply.message_type, c.want_type);
    // Every reply must echo the check's transaction id from bytes 8 to 19.
    EXPECT_EQ(memcmp(reply.transaction_id, c.bytes.data() + 8, 12), 0);
    EXPECT_GE(reply.fingerprint_offset, 0);
    EXPECT_EQ(reply.error_code, c.want_error);
    if (c.want_type == 0x0101) {
      // The peer checks the answer with our password and reads its own address.
      EXPECT_EQ(zeph_stun_verify(out, &reply, kPwd), 0);
      EXPECT_EQ(reply.has_mapped, 1);
      EXPECT_EQ(reply.mapped_ipv4, kPeerIp);
      EXPECT_EQ(reply.mapped_port, kPeerPort);
    } else {
      // Error replies carry no MESSAGE-INTEGRITY, so the parsed integrity offset stays negative.
      EXPECT_LT(reply.integrity_offset, 0);
    }
  }
}

// Which replies to our own request count as its answer.
TEST(StunCheck, OnlyAnIntactSuccessResponseAnswersOurRequest) {
  const char* remote_pwd = "their-password-0123456789";
  ZephStunMessage m;
  memset(&m, 0, sizeof(m));
  // A Binding request from the controlled side, between the fragments ours and theirs.
  m.message_type = 0x0001;
  m.ice_controlled = 1;
  memcpy(m.transaction_id, "abcdefghijkl", 12);
  snprintf(m.local_ufrag, sizeof(m.local_ufrag), "ours");
  snprintf(m.remote_ufrag, sizeof(m.remote_ufrag), "theirs");
  uint8_t tie[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t request[kZephStunMessageSize];
  int32_t request_length = 0;
  // The request is sealed with remote_pwd, the same key the peer's answers are sealed with in the
  // cases below.
  ASSERT_EQ(zeph_stun_encode_request(&m, tie, remote_pwd, request, sizeof(request), &request_length), 0);
  ZephStunParsed sent;
  ASSERT_EQ(zeph_stun_parse(request, request_length, &sent), 0);
  // Towards a full agent: controlled, and no nomination of ours.
  EXPECT_EQ(sent.ice_controlled, 1);
  EXPECT_EQ(sent.ice_controlling, 0);
  EXPECT_EQ(sent.use_candidate, 0);

  // The peer's agent answers our request as the checks above answer its own.
  auto answer = [&](const char* key, uint16_t type, const uint8_t* id, int32_t error) {
    std::vector<uint8_t> r = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0, 0x21, 0x12, 0xa4, 0x42};
    r.insert(r.end(), id, id + 12);
    // An error reply carries attribute 0x0009 with class error/100 and number error%100, so 487
    // gives 4 and 87, followed by 12 bytes of reason text. A success reply carries
    // XOR-MAPPED-ADDRESS instead.
    if (error) {
      const uint8_t e[] = {0x00, 0x09, 0x00, 0x10, 0, 0, static_cast<uint8_t>(error / 100), static_cast<uint8_t>(error % 100),
                           'R', 'o', 'l', 'e', ' ', 'C', 'o', 'n', 'f', 'l', 'i', 'c'};
      r.insert(r.end(), e, e + sizeof(e));
    } else {
      uint8_t mapped[8];
      zeph_stun_xor_mapped_ipv4(kPeerIp, kPeerPort, mapped);
      const uint8_t h[] = {0x00, 0x20, 0x00, 0x08};
      r.insert(r.end(), h, h + 4);
      r.insert(r.end(), mapped, mapped + 8);
    }
    int32_t length = static_cast<int32_t>(r.size());
    r.resize(kZephStunMessageSize);
    EXPECT_EQ(zeph_stun_seal(r.data(), kZephStunMessageSize, &length, key), 0);
    r.resize(static_cast<size_t>(length));
    return r;
  };
  // A transaction id unlike the request's, for the mismatched-answer case.
  const uint8_t other_id[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    bool accepted;
  } cases[] = {
      {"success", answer(remote_pwd, 0x0101, request + 8, 0), true},
      {"487 role conflict", answer(remote_pwd, 0x0111, request + 8, 487), false},
      {"401", answer(remote_pwd, 0x0111, request + 8, 401), false},
      {"wrong transaction id", answer(remote_pwd, 0x0101, other_id, 0), false},
      {"wrong key", answer("not-theirs", 0x0101, request + 8, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the success reply with our transaction id and the right key returns 0. Error replies, a
    // foreign id and a wrong key are all refused.
    EXPECT_EQ(zeph_stun_accept_response(c.reply.data(), static_cast<int32_t>(c.reply.size()), request, request_length,
                                        remote_pwd) == 0,
              c.accepted);
  }
}
