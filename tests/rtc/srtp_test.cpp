/*
 * Exercises the certificate, DTLS key split and SRTP wrapper layers. The certificate tests check
 * the acquired self-signed certificate against OpenSSL's own view of it. They also show that
 * acquire and release share one certificate until the last reference is released. The key-split
 * test feeds 60 bytes numbered 0 to 59, so each output byte names its source offset. The SRTP
 * fixture acquires the certificate first, since that brings the SRTP library up, then keys two
 * ends crosswise. Its tests round-trip RTP and RTCP, replay and corrupt packets, and call every
 * wrapper on an unkeyed context.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/dtls.h"
#include "rtc/srtp.h"
#include "tests/rtc/transport_support.h"

using transport_test::LogCapture;

namespace {

// ---- certificate ----------------------------------------------------------

std::string der_sha256_hex(X509* x) {
  // i2d_X509 allocates the DER buffer itself when handed a null pointer, hence the OPENSSL_free
  // once the digest is taken.
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_Digest(der, static_cast<size_t>(n), md, &md_len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string out;
  // Two hex digits plus the terminator need three bytes.
  char pair[4];
  for (unsigned int i = 0; i < md_len; ++i) {
    snprintf(pair, sizeof(pair), "%02X", md[i]);
    // A colon goes before every pair but the first, giving the colon-separated upper-case form the
    // certificate's fingerprint is compared with.
    if (i) out += ':';
    out += pair;
  }
  return out;
}

TEST(Certificate, SelfSignedP256NamedHalyardWithUpperCaseSha256Fingerprint) {
  ZephCertificate* c = nullptr;
  ASSERT_EQ(zeph_cert_acquire(&c), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ecdsa, 1);

  std::string fp = c->fingerprint;
  // 95 characters = 32 SHA-256 bytes as two digits each (64) plus 31 colons.
  ASSERT_EQ(fp.size(), 95u);
  for (size_t i = 0; i < fp.size(); ++i) {
    // Offsets 2, 5, 8 and so on are separators; every other character must be an upper-case hex
    // digit, so lower-case a to f would fail.
    if (i % 3 == 2) {
      EXPECT_EQ(fp[i], ':') << i;
    } else {
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(fp[i])) || (fp[i] >= 'A' && fp[i] <= 'F')) << i;
    }
  }
  // The stored fingerprint must equal the SHA-256 of the certificate's DER encoding, recomputed
  // independently by der_sha256_hex.
  EXPECT_EQ(fp, der_sha256_hex(c->certificate));

  char cn[64] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(c->certificate), NID_commonName, cn, sizeof(cn));
  EXPECT_STREQ(cn, "Halyard");
  // Subject equal to issuer, plus X509_verify succeeding with the certificate's own key, is what
  // makes it self-signed.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(c->certificate), X509_get_issuer_name(c->certificate)), 0);
  // X509_get_version counts from zero, so 2 is the third version.
  EXPECT_EQ(X509_get_version(c->certificate), 2);  // v3
  EXPECT_EQ(X509_verify(c->certificate, c->key), 1);
  EXPECT_EQ(X509_get_signature_nid(c->certificate), NID_ecdsa_with_SHA1);
  char group[32] = {0};
  size_t group_len = 0;
  EVP_PKEY_get_group_name(c->key, group, sizeof(group), &group_len);
  EXPECT_STREQ(group, "prime256v1");
  int days = 0, seconds = 0;
  // ASN1_TIME_diff splits the validity span into whole days and leftover seconds; 365 and 0 demand
  // exactly 365 days.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(c->certificate), X509_get0_notAfter(c->certificate)), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  // Each successful acquire is balanced by one release, because the certificate is shared by
  // reference count, as the next test shows.
  zeph_cert_release();
}

TEST(Certificate, SharedWhileReferencedAndNewAfterTheLastRelease) {
  ZephCertificate* a = nullptr;
  ZephCertificate* b = nullptr;
  ASSERT_EQ(zeph_cert_acquire(&a), 0);
  ASSERT_EQ(zeph_cert_acquire(&b), 0);
  // Two acquires with no release in between return the very same object.
  EXPECT_EQ(a, b);
  std::string first = a->fingerprint;
  zeph_cert_release();
  ZephCertificate* c = nullptr;
  // One of the two references is still held, so this acquire must return the certificate with the
  // first fingerprint.
  ASSERT_EQ(zeph_cert_acquire(&c), 0);
  EXPECT_EQ(std::string(c->fingerprint), first) << "one reference was still held";
  zeph_cert_release();
  // These two releases drop the references taken for b and c, bringing the count from 2 to 0.
  zeph_cert_release();

  ASSERT_EQ(zeph_cert_acquire(&c), 0);
  // With the count at zero, the next acquire makes a new certificate, so its fingerprint differs.
  EXPECT_NE(std::string(c->fingerprint), first);
  zeph_cert_release();
}

// ---- key split --------------------------------------------------------------

TEST(DtlsKeySplit, EachRoleReceivesWithThePeersKeyAndSalt) {
  uint8_t material[60];
  // Each byte holds its own offset, so the expected slices below can be written as offset ranges.
  for (int i = 0; i < 60; ++i) material[i] = static_cast<uint8_t>(i);
  auto bytes = [](int from, int to) {  // inclusive range of material offsets
    std::vector<uint8_t> v;
    for (int i = from; i <= to; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Read from the expectations, offsets 0-15 and 16-31 are two 16-byte keys and 32-45 and 46-59
  // two 14-byte salts. The client (is_server 0) sends with the first key and salt and receives
  // with the second. The server does the reverse.
  struct Case {
    int32_t is_server;
    std::vector<uint8_t> receive, send;
  } cases[] = {
      {0, join(bytes(16, 31), bytes(46, 59)), join(bytes(0, 15), bytes(32, 45))},
      {1, join(bytes(0, 15), bytes(32, 45)), join(bytes(16, 31), bytes(46, 59))},
  };
  for (const Case& c : cases) {
    // 30 bytes each: a 16-byte key followed by its 14-byte salt.
    uint8_t receive[30], send[30];
    zeph_dtls_split_keys(material, c.is_server, receive, send);
    EXPECT_EQ(std::vector<uint8_t>(receive, receive + 30), c.receive) << "server=" << c.is_server;
    EXPECT_EQ(std::vector<uint8_t>(send, send + 30), c.send) << "server=" << c.is_server;
  }
}

// ---- SRTP wrappers ----------------------------------------------------------

// Two ends keyed as after a handshake: what one sends, the other receives.
class SrtpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ZephCertificate* c = nullptr;
    ASSERT_EQ(zeph_cert_acquire(&c), 0);  // brings the SRTP library up
    // The two ends get the same pair of keys in swapped order, so a key one end protects with is
    // the key the other unprotects with.
    uint8_t k1[30], k2[30];
    for (int i = 0; i < 30; ++i) {
      // Distinct patterns, 1..30 and 200..171, keep the two keys different, so any mix-up fails
      // the round trip.
      k1[i] = static_cast<uint8_t>(i + 1);
      k2[i] = static_cast<uint8_t>(200 - i);
    }
    ASSERT_EQ(zeph_srtp_setup(&a_, k2, 30, k1, 30), 0);
    ASSERT_EQ(zeph_srtp_setup(&b_, k1, 30, k2, 30), 0);
  }
  void TearDown() override {
    // Both contexts are freed before the release that balances the acquire in SetUp.
    zeph_srtp_free(&a_);
    zeph_srtp_free(&b_);
    zeph_cert_release();
  }
  ZephSrtp a_, b_;
};

// RTP: version 2, payload type 96, sequence seq, timestamp, SSRC, payload.
std::vector<uint8_t> rtp_packet(uint16_t seq, size_t payload) {
  // 0x80 gives version 2 with no padding, extension or CSRCs, so the header is exactly 12 bytes
  // and the payload starts at offset 12.
  std::vector<uint8_t> p = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0x10, 0,
                            0x11, 0x22, 0x33, 0x44};
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i));
  return p;
}

// RTCP receiver report with one report block (32 bytes, length field 7).
std::vector<uint8_t> rtcp_rr(uint16_t) {  // SRTCP numbers the packets itself
  // 12 header bytes plus 20 block bytes make 32, which is (7 + 1) 32-bit words as the length field
  // says.
  std::vector<uint8_t> p = {0x81, 201, 0, 7, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < 20; ++i) p.push_back(static_cast<uint8_t>(i));
  return p;
}

// Bundles one packet kind's wrappers, a builder taking a sequence number, and the exact log line
// expected when its tag fails, so each test runs once per kind.
struct Kind {
  const char* name;
  int32_t (*protect)(ZephSrtp*, uint8_t*, int32_t*);
  int32_t (*unprotect)(ZephSrtp*, uint8_t*, int32_t*);
  std::vector<uint8_t> (*make)(uint16_t seq);
  const char* corrupt_message;
};

const Kind kKinds[] = {
    {"rtp", zeph_srtp_protect_rtp, zeph_srtp_unprotect_rtp, [](uint16_t seq) { return rtp_packet(seq, 100); },
     "Zeph Error(5015): rtp unprotect r0=7"},
    {"rtcp", zeph_srtp_protect_rtcp, zeph_srtp_unprotect_rtcp, rtcp_rr, "Zeph Error(5015): rtcp unprotect r0=7"},
};

// The plain packet is copied and grown by kZephSrtpTrailerRoom so the wrapper can append in place.
// n goes in as the plain length and comes out as the protected length, which the buffer is then
// cut to.
std::vector<uint8_t> protect(const Kind& k, ZephSrtp* s, const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> buf(plain);
  buf.resize(plain.size() + kZephSrtpTrailerRoom);
  int32_t n = static_cast<int32_t>(plain.size());
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function returning
  // a value.
  EXPECT_EQ(k.protect(s, buf.data(), &n), 0) << k.name;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

TEST_F(SrtpPair, ProtectedByOneEndUnprotectedByTheOtherBothWays) {
  for (const Kind& k : kKinds) {
    std::vector<uint8_t> plain = k.make(7);
    // Each row is sender then receiver, covering a_ to b_ and b_ to a_.
    ZephSrtp* ends[2][2] = {{&a_, &b_}, {&b_, &a_}};
    for (auto& e : ends) {
      std::vector<uint8_t> wire = protect(k, e[0], plain);
      EXPECT_GT(wire.size(), plain.size()) << k.name;
      // Bytes 12 up to the plain length lie past the 12-byte headers both kinds start with, so
      // protection must change them.
      EXPECT_NE(std::vector<uint8_t>(wire.begin() + 12, wire.begin() + static_cast<long>(plain.size())),
                std::vector<uint8_t>(plain.begin() + 12, plain.end()))
          << k.name << ": payload left in the clear";
      int32_t n = static_cast<int32_t>(wire.size());
      // Unprotect works in place and must shrink n back to the plain length.
      ASSERT_EQ(k.unprotect(e[1], wire.data(), &n), 0) << k.name;
      EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + n), plain) << k.name;
    }
  }
}

TEST_F(SrtpPair, ReplayDroppedSilentlyCorruptionLogged) {
  for (const Kind& k : kKinds) {
    LogCapture log;
    std::vector<uint8_t> wire = protect(k, &a_, k.make(7));
    std::vector<uint8_t> copy = wire;
    int32_t n = static_cast<int32_t>(copy.size());
    // The first delivery is accepted, and b_ records it as seen.
    ASSERT_EQ(k.unprotect(&b_, copy.data(), &n), 0) << k.name;

    copy = wire;
    n = static_cast<int32_t>(copy.size());
    // The same bytes again give 9 and, unlike the corruption below, write nothing to the log.
    EXPECT_EQ(k.unprotect(&b_, copy.data(), &n), 9) << k.name << ": replay";
    EXPECT_EQ(log.size(), 0u) << k.name << ": a replay is not logged";

    // Sequence 8 is a fresh packet, so its failure can only come from the flipped tag bit and not
    // from replay.
    std::vector<uint8_t> next = protect(k, &a_, k.make(8));
    next[next.size() - 1] ^= 0x01;  // last byte of the authentication tag
    n = static_cast<int32_t>(next.size());
    EXPECT_EQ(k.unprotect(&b_, next.data(), &n), 5015) << k.name;
    EXPECT_TRUE(log.contains(k.corrupt_message)) << k.name;
  }
}

TEST(Srtp, WithoutKeysEveryWrapperSaysNotReady) {
  LogCapture log;
  // s is never set up, so every wrapper must refuse it.
  ZephSrtp s;
  uint8_t buf[64] = {0x80};
  int32_t n = 20;
  struct Case {
    int32_t (*fn)(ZephSrtp*, uint8_t*, int32_t*);
    int32_t code;
    const char* message;
  } cases[] = {
      {zeph_srtp_unprotect_rtp, 5015, "Zeph Error(5015): not ready"},
      {zeph_srtp_unprotect_rtcp, 5015, "Zeph Error(5015): not ready"},
      {zeph_srtp_protect_rtcp, 5014, "Zeph Error(5014): not ready"},
      {zeph_srtp_protect_rtp, 5014, "Zeph Error(5014): srtp not init"},
  };
  // Receiving wrappers return 5015 and sending ones 5014, each with its own log text, and n must
  // stay 20, showing the call changed nothing.
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(c.fn(&s, buf, &n), c.code);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
    EXPECT_EQ(n, 20);
  }
  // A 29-byte first key is refused with 5013, where the fixture's 30-byte keys are accepted.
  EXPECT_EQ(zeph_srtp_setup(&s, buf, 29, buf, 30), 5013);
}

}  // namespace
