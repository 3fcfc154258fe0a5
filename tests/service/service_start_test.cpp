/*
 * Checks how ORVAStartService validates its arguments, which text each result code maps to, and
 * how service settings take defaults, environment overrides and a reset. An invalid start must
 * leave no trace: only its opening diagnostic line, no started flag, no port, and no files in
 * ./web.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/orva_service.h"
#include "service/service_settings.h"
#include "service/service_state.h"
#include "service_test_util.h"
#include "upnp/orvarender.h"

namespace {

TEST(ServiceStart, MissingArgumentReturns100WithoutTouchingTheNetwork) {
  ScratchCwd cwd;
  orva_service_state_reset();
  PrintCapture log;
  // For each argument, both null and empty are rejected with result 100.
  EXPECT_EQ(ORVAStartService(nullptr, "Lumivane"), 100);
  EXPECT_EQ(ORVAStartService("", "Lumivane"), 100);
  EXPECT_EQ(ORVAStartService("6c1f0e9a4b7d42e8a35c9d10f2b8e471", nullptr), 100);
  EXPECT_EQ(ORVAStartService("6c1f0e9a4b7d42e8a35c9d10f2b8e471", ""), 100);
  // Only the opening line: no look-up, no device, no files.
  EXPECT_EQ(log.text(), "ORVAStartService.\nORVAStartService.\nORVAStartService.\nORVAStartService.\n");
  EXPECT_FALSE(orva_service_state().started);
  EXPECT_EQ(ORVAGetServerPort(), 0);
  EXPECT_FALSE(file_exists("web/qrcode.png"));
  EXPECT_FALSE(file_exists("web/description.xml"));
  // Stop after such a start only removes the (absent) page.
  EXPECT_EQ(ORVAStopService(), 0);
  EXPECT_FALSE(orva_service_state().started);
}

TEST(ServiceStart, ResultTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, ""},
      {100, "错误码:100\t参数错误!"},
      {104, "错误码:104\t网络异常,请检查网络连接是否正常!"},
      {105, "错误码:105\t无法连接服务器,请检查网络是否正常!"},
      {107, "错误码:107\t生成二维码失败,请重启应用!"},
      {3, "未知错误,请尝试重启!"},
  };
  // Code 0 maps to an empty string, and an unknown code such as 3 falls through to the generic
  // text.
  for (const auto& c : cases) EXPECT_STREQ(ORVAServiceResultText(c.code), c.text) << c.code;
  // Only the prefix is compared for 106; the rest of that text is not pinned by this test.
  EXPECT_EQ(std::string(ORVAServiceResultText(106)).rfind("错误码:106\t", 0), 0u);
}

TEST(ServiceSettings, DefaultsAndEnvironmentOverrides) {
  ORVAServiceSettings s;
  ORVAServiceSettingsDefaults(&s);
  EXPECT_EQ(strlen(s.appId), 32u);
  for (const char* host : {s.cloudApiHost, s.connectionPageHost}) {
    std::string h = host;
    EXPECT_TRUE(h.size() > 12 && (h.substr(h.size() - 12) == ".example.com" || h.substr(h.size() - 12) == ".example.net"))
        << h;
  }
  setenv("LUMIVANE_CLOUD_API_HOST", "cloud.invalid", 1);
  setenv("LUMIVANE_BEARER_TOKEN", "secret", 1);
  // The variables are cleared right after reading, so later tests in the same process see the
  // defaults.
  ORVAServiceSettingsFromEnvironment(&s);
  unsetenv("LUMIVANE_CLOUD_API_HOST");
  unsetenv("LUMIVANE_BEARER_TOKEN");
  EXPECT_STREQ(s.cloudApiHost, "cloud.invalid");
  EXPECT_STREQ(s.bearerToken, "secret");
  ORVASetServiceSettings(&s);
  EXPECT_STREQ(ORVAGetServiceSettings().cloudApiHost, "cloud.invalid");
  // Passing null restores the built-in defaults, which shows in the cloud host returning to
  // ORVA_DEFAULT_CLOUD_API_HOST.
  ORVASetServiceSettings(nullptr);
  EXPECT_STREQ(ORVAGetServiceSettings().cloudApiHost, ORVA_DEFAULT_CLOUD_API_HOST);
}

}  // namespace
