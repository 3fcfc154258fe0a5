#include <gtest/gtest.h>

#include <string>

#include "platform/signature_verify.h"
#include "update/update_agent.h"

namespace {

struct CompareCase {
  const char* update;
  const char* local;
  int32_t want;
};

TEST(CompareVersions, Table) {
  const CompareCase cases[] = {
      {"1.0.3", "1.0.3.0", 0},          // missing trailing components count as 0
      {"1.0.10\n", "1.0.9.0", 1},       // numeric, not textual; the line break is harmless
      {"1.0.10\r\n", "1.0.9.0", 1},
      {"1.0", "1.0.0.1", -1},
      {"2.0.0.0", "1.9.9.9", 1},        // the first difference decides
      {"1.9.9.9", "2.0.0.0", -1},
      {"1.2.0.15", "1.2.0.15", 0},
      {"1.2.3.4.5", "1.0.0.0", -21},    // five components
      {"", "1.0.0.0", -21},             // none
      {"...", "1.0.0.0", -21},
      {"1.0.0.0", "", -22},
      {"1.0.0.0", "1.2.3.4.5", -22},
      {"", "", -21},                    // the update text is judged first
      {"abc", "0.0.0.0", 0},            // non-numeric components are 0
      {"abc", "0.0.0.1", -1},
      {"x.y.1", "0.0.0.9", 1},
      {"1.5beta", "1.4", 1},            // decimal prefix of each component
      {" 1.2", "1.2", 0},
      {"99999999999.0", "2147483647.0", 0},  // clamped, not wrapped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.update, c.local), c.want) << "update [" << c.update << "] local [" << c.local << "]";
  }
}

TEST(GetFileVersionString, FormatsLikeTheFixedFileInfo) {
  const struct {
    const char* compiled;
    const char* want;
  } cases[] = {
      {"1.7.4.1", "1.7.4.1"},
      {"1.0.9.0", "1.0.9.0"},  // low part non-zero: all four
      {"0.0.0.3", "0.0.0.3"},
      {"1.7.0.0", "1.7"},      // only the high part: two
      {"1.7", "1.7"},
      {"3", "3.0"},
      {"0.0.0.0", ""},         // nothing set
      {"", ""},
      {"1.2.3.4.5", ""},       // not a version resource could hold
      {"65536.0.0.1", ""},
      {"1.x.0.1", ""},
      {"1..2", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    GetFileVersionString(c.compiled, out, sizeof(out));
    EXPECT_STREQ(out, c.want) << "compiled [" << c.compiled << "]";
  }
  char small[4];
  GetFileVersionString("10.20.30.40", small, sizeof(small));
  EXPECT_EQ(std::string(small), "10.");  // bounded, terminated
}

TEST(UpdateDefaultConfig, CarriesTheBuildSettings) {
  ZephUpdateConfig config = zeph_update_default_config();
  EXPECT_EQ(config.base_url, "http://updates.example.com/lumivane/");
  EXPECT_TRUE(config.info_url.empty());
  EXPECT_EQ(config.compiled_version, LUMIVANE_VERSION);
  char version[64];
  GetFileVersionString(config.compiled_version.c_str(), version, sizeof(version));
  EXPECT_STRNE(version, "");
  EXPECT_EQ(config.consent, nullptr);
  // The compiled-in key must load as an Ed25519 key: a wrong signature is then
  // a mismatch, not a key error.
  uint8_t signature[64] = {0};
  EXPECT_EQ(zeph_signature_verify_file("/proc/self/exe", signature, sizeof(signature), config.public_key_pem.c_str()),
            ZEPH_SIGNATURE_ERR_MISMATCH);
}

}  // namespace
