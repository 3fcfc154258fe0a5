/*
 * Checks orva_build_connection_url, the presentation page written by ORVAWritePresentationPage,
 * and orva_html_escape. The URL joins host, address and port, token, friendly name and app id into
 * one query, with the name percent-encoded and the result cut to fit the buffer. The page puts
 * that URL in a refresh tag after HTML-escaping it, so its ampersands appear as &amp;.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/connection_page.h"
#include "service/service_settings.h"
#include "service_test_util.h"
#include "upnp/orvarender.h"

namespace {

TEST(ConnectionUrl, PlainValuesStayAsTheyAre) {
  char url[256];
  orva_build_connection_url(url, sizeof(url), "cast.example.com", "192.168.1.100", 49152, "1f0c2a7e-5b3d",
                            "Lumivane", "6c1f0e9a4b7d42e8a35c9d10f2b8e471");
  EXPECT_STREQ(url,
               "http://cast.example.com/Remote?url=http://192.168.1.100:49152&token=1f0c2a7e-5b3d&name=Lumivane"
               "&appid=6c1f0e9a4b7d42e8a35c9d10f2b8e471");
  // No address found: the URL still has its shape.
  orva_build_connection_url(url, sizeof(url), "cast.example.com", "", 49152, "t", "n", "a");
  EXPECT_STREQ(url, "http://cast.example.com/Remote?url=http://:49152&token=t&name=n&appid=a");
}

TEST(ConnectionUrl, NameCannotBreakTheQuery) {
  char url[256];
  orva_build_connection_url(url, sizeof(url), "cast.example.com", "10.0.0.5", 49153, "abc", "Tom's PC&appid=evil #1",
                            "6c1f");
  // The apostrophe, space, ampersand, equals sign and hash are percent-encoded, so the name stays
  // one query value and cannot add a second appid parameter.
  EXPECT_STREQ(url,
               "http://cast.example.com/Remote?url=http://10.0.0.5:49153&token=abc"
               "&name=Tom%27s%20PC%26appid%3Devil%20%231&appid=6c1f");
  // Non-ASCII names are encoded byte by byte from UTF-8: two three-byte characters give six
  // escapes.
  orva_build_connection_url(url, sizeof(url), "h", "1.2.3.4", 1, "t", "客厅", "a");
  EXPECT_STREQ(url, "http://h/Remote?url=http://1.2.3.4:1&token=t&name=%E5%AE%A2%E5%8E%85&appid=a");
}

TEST(ConnectionUrl, LongValuesAreCutAt255) {
  char url[256];
  std::string name(400, 'n');
  orva_build_connection_url(url, sizeof(url), "cast.example.com", "10.0.0.5", 49153, "abc", name.c_str(), "a");
  // The 256-byte buffer holds 255 characters plus the terminator.
  EXPECT_EQ(strlen(url), 255u);
}

TEST(PresentationPage, RedirectsToThePageVariantWithTheNameEscaped) {
  ScratchCwd cwd;
  ORVASetFriendlyName("Tom\"s <PC>");
  ORVAWritePresentationPage();
  // Before a start the token is empty, so the page is "./web/.html".
  std::string page = read_file("web/.html");
  ORVASetFriendlyName(nullptr);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.find("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\t<HTML>\t\t<HEAD>"), 0u);
  EXPECT_NE(page.find("<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"0;URL=http://" +
                      std::string(ORVAGetServiceSettings().connectionPageHost) + "/Remote?url=http://"),
            std::string::npos);
  EXPECT_NE(page.find("&amp;name=Tom%22s%20%3CPC%3E&amp;appid="), std::string::npos) << page;
  EXPECT_NE(page.find("<TITLE>seabrook</TITLE>\t\t</HEAD>\t\t<BODY>\t\t\t<H3><P ID=FName>Loading...</P></H3></BODY></HTML>"),
            std::string::npos);
}

TEST(HtmlEscape, AttributeCharacters) {
  char out[64];
  orva_html_escape("a&b<c>d\"e'f", out, sizeof(out));
  EXPECT_STREQ(out, "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  char tiny[6];
  orva_html_escape("ab&cd", tiny, sizeof(tiny));
  // Six bytes leave room for 5 characters, but ab followed by &amp; needs 7, so the output stops
  // at ab rather than holding part of an entity.
  EXPECT_STREQ(tiny, "ab");  // an entity is never cut in half
}

}  // namespace
