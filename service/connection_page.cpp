/*
 * Builds the connection URL from percent-encoded query values, writes a presentation page that
 * redirects to that URL, and stores a URL as a QR PNG in the web root. The page writer gathers the
 * token, friendly name, app id and server address itself, while makeQRcode takes a finished URL.
 * Both find their file through orva_web_path; the page writer gives up silently when the path or
 * file cannot be made, and makeQRcode returns -1.
 */
#include "service/connection_page.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/qr_png.h"
#include "service/service_log.h"
#include "service/service_settings.h"
#include "service/web_root.h"
#include "upnp/orvarender.h"

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// A null text encodes as empty. Output stops before any character that does not fit whole, so a
// %XX triple is never cut: "a b" with size 5 gives "a%20", because 'b' would leave no room for the
// terminator.
void orva_url_encode(const char* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p != '\0'; ++p) {
    if (is_unreserved(*p)) {
      if (n + 1 >= size) break;
      out[n++] = static_cast<char>(*p);
    } else {
      if (n + 3 >= size) break;
      out[n++] = '%';
      out[n++] = kHex[*p >> 4];
      out[n++] = kHex[*p & 0xf];
    }
  }
  out[n] = '\0';
}

// Like the encoder, it stops before an entity that does not fit whole, so the output never ends in
// a partial "&amp;". A null text gives an empty string.
void orva_html_escape(const char* text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  size_t n = 0;
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    const char* entity = nullptr;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: break;
    }
    size_t len = entity ? strlen(entity) : 1;
    if (n + len >= size) break;
    if (entity) {
      memcpy(out + n, entity, len);
    } else {
      out[n] = *p;
    }
    n += len;
  }
  out[n] = '\0';
}

void orva_build_connection_url(char* out, size_t size, const char* pageHost, const char* ip, int32_t port,
                               const char* token, const char* name, const char* appId) {
  if (out == nullptr || size == 0) return;
  // Each buffer allows three bytes per source character, because any byte may grow to %XX. A value
  // that is still longer is cut at a whole character by orva_url_encode.
  char eip[3 * 64], etoken[3 * 40], ename[3 * 128], eapp[3 * 40];
  orva_url_encode(ip, eip, sizeof(eip));
  orva_url_encode(token, etoken, sizeof(etoken));
  orva_url_encode(name, ename, sizeof(ename));
  orva_url_encode(appId, eapp, sizeof(eapp));
  // A null page host prints as empty. A result longer than size - 1 is cut by snprintf; both
  // callers pass 256 bytes.
  snprintf(out, size, "http://%s/Remote?url=http://%s:%d&token=%s&name=%s&appid=%s", pageHost ? pageHost : "",
           eip, port, etoken, ename, eapp);
}

void ORVAWritePresentationPage(void) {
  char token[40] = "";
  char friendly[128] = "";
  char appId[40] = "";
  ORVAGetToken(token, sizeof(token));
  ORVAGetFriendlyName(friendly, sizeof(friendly));
  ORVAGetAppID(appId, sizeof(appId));
  const char* serverIp = ORVAGetServerIpAddress();

  char url[256];
  orva_build_connection_url(url, sizeof(url), ORVAGetServiceSettings().connectionPageHost, serverIp,
                            ORVAGetServerPort(), token, friendly, appId);
  // The URL sits in an attribute; its '&' separators become entities there.
  char escaped[832];  // what the page text leaves for the URL
  orva_html_escape(url, escaped, sizeof(escaped));
  char page[1024];
  int length = snprintf(page, sizeof(page),
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\t<HTML>\t\t<HEAD>\t\t\t<META "
           "HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=UTF-8\">\t\t\t<META HTTP-EQUIV=\"REFRESH\" "
           "CONTENT=\"0;URL=%s\"> \t\t\t<TITLE>seabrook</TITLE>\t\t</HEAD>\t\t<BODY>\t\t\t<H3><P "
           "ID=FName>Loading...</P></H3></BODY></HTML>",
           escaped);
  if (length < 0) return;

  char name[16];
  // Only the first five token characters name the file, and ORVAStopService builds the same name
  // to delete it, so the two formats must change together. An empty token gives ".html".
  snprintf(name, sizeof(name), "%.5s.html", token);
  char path[300];
  if (!orva_web_path(name, path, sizeof(path))) return;
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return;  // no page, the device still starts
  // length is what snprintf wanted to write and can exceed the buffer; strlen counts what was
  // actually stored.
  fwrite(page, 1, strlen(page), f);
  fclose(f);
}

int32_t makeQRcode(const char* url) {
  if (url == nullptr) {
    orva_print("makeQRcode strData is NULL.");
    return -1;
  }
  size_t length = strlen(url);
  // An over-long URL is rejected before encoding, and its length and text go to the log.
  if (length > ORVA_QR_MAX_URL) {
    orva_print("makeQRcode strlen(strData) is large than 151, error.");
    orva_print("makeQRcode strlen(strData)=%d, strData=%s.", static_cast<int>(length), url);
    return -1;
  }
  ZephQrPngOptions options;  // version 10, level Q, quiet zone 5, 5 pixels per module
  std::vector<uint8_t> png;
  char error[128] = "";
  if (zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(url), length, options, &png, error, sizeof(error)) != 0) {
    orva_print("makeQRcode error=%s.", error);
    return -1;
  }
  char path[300];
  FILE* f = orva_web_path("qrcode.png", path, sizeof(path)) ? fopen(path, "wb") : nullptr;
  if (f == nullptr) {
    orva_print("makeQRcode fopen_s error.");
    return -1;
  }
  // Both a short write and a failed close count as failure, since either can leave an incomplete
  // image.
  size_t written = fwrite(png.data(), 1, png.size(), f);
  int closed = fclose(f);
  if (written != png.size() || closed != 0) {
    orva_print("makeQRcode fopen_s error.");
    return -1;
  }
  return 0;
}
