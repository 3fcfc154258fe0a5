/*
 * Tests verification of a file on disk against a detached 64-byte signature and a PEM public key.
 * The fixture creates one temporary file and one signing key per test; each table row rewrites the
 * file, then checks file, signature and key together against an expected code. The codes tell
 * apart a missing argument, an unusable key, an unreadable path, and a signature that does not
 * match the file. A wrong signature length counts as a mismatch, and only an empty signature
 * counts as an argument error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/signature_verify.h"
#include "test_signing.h"

namespace {

class SignatureVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumivane-sig-XXXXXX";
    // mkstemp creates the file and returns an open descriptor; it is closed because later writes
    // go through ofstream by path.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    ASSERT_TRUE(key_.ok());
  }
  void TearDown() override { unlink(path_.c_str()); }
  void write(const std::string& data) {
    // Truncation keeps a shorter case from inheriting the tail of a longer previous one.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << data;
  }
  int32_t verify(const std::string& sig, const std::string& pem) {
    return zeph_signature_verify_file(path_.c_str(), reinterpret_cast<const uint8_t*>(sig.data()),
                                      static_cast<int32_t>(sig.size()), pem.c_str());
  }

  std::string path_;
  TestSigningKey key_;
};

TEST_F(SignatureVerifyTest, Table) {
  TestSigningKey other;
  // A key of a different type, used only to give a public key the verifier must refuse.
  TestSigningKey ec("EC");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(ec.ok());
  const std::string data = "installer bytes\n" + std::string(100000, 'z');
  const std::string pem = key_.public_pem();
  std::string flipped = key_.sign(data);
  // Flips the top bit of byte 63, the last of the 64 bytes, so the length stays valid and only the
  // content differs.
  flipped[63] ^= 0x80;
  const struct {
    const char* name;
    std::string file;
    std::string sig;
    std::string pem;
    int32_t want;
  } cases[] = {
      {"valid", data, key_.sign(data), pem, 0},
      {"empty file, valid", "", key_.sign(""), pem, 0},
      {"file changed", data + "!", key_.sign(data), pem, ZEPH_SIGNATURE_ERR_MISMATCH},
      {"signature changed", data, flipped, pem, ZEPH_SIGNATURE_ERR_MISMATCH},
      {"other key", data, other.sign(data), pem, ZEPH_SIGNATURE_ERR_MISMATCH},
      {"signature too short", data, key_.sign(data).substr(0, 63), pem, ZEPH_SIGNATURE_ERR_MISMATCH},
      {"signature too long", data, key_.sign(data) + "x", pem, ZEPH_SIGNATURE_ERR_MISMATCH},
      {"no signature", data, "", pem, ZEPH_SIGNATURE_ERR_ARG},
      {"P-256 key", data, key_.sign(data), ec.public_pem(), ZEPH_SIGNATURE_ERR_KEY},
      {"not PEM", data, key_.sign(data), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       ZEPH_SIGNATURE_ERR_KEY},
      {"no key", data, key_.sign(data), "", ZEPH_SIGNATURE_ERR_KEY},
  };
  for (const auto& c : cases) {
    // Each case rewrites the same path, so cases are independent of their order.
    write(c.file);
    EXPECT_EQ(verify(c.sig, c.pem), c.want) << c.name;
  }
}

TEST_F(SignatureVerifyTest, MissingFileOrFolder) {
  std::string sig = key_.sign("x");
  // The signature length is passed as 64, while the key is the fixture's own valid key.
  EXPECT_EQ(zeph_signature_verify_file("/nonexistent/lumivane_setup.exe", reinterpret_cast<const uint8_t*>(sig.data()),
                                       64, key_.public_pem().c_str()),
            ZEPH_SIGNATURE_ERR_FILE);
  // A directory opens as a path but is not a readable file, and gives the same code as a missing
  // one.
  EXPECT_EQ(zeph_signature_verify_file("/tmp", reinterpret_cast<const uint8_t*>(sig.data()), 64,
                                       key_.public_pem().c_str()),
            ZEPH_SIGNATURE_ERR_FILE);
}

}  // namespace
