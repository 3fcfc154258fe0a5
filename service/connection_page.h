// The connection URL (address, port, token, device name and app id on the
// connection-page host), the presentation page that redirects to it, and the
// QR image of it in the web root.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest URL a version-10 symbol holds at level Q in byte mode.
#define ORVA_QR_MAX_URL 151

// "http://<pageHost>/Remote?url=http://<ip>:<port>&token=<token>&name=<name>&appid=<appId>"
// into out (at most size - 1 characters). The query values are percent-encoded
// where they hold anything beyond unreserved URL characters, so a device name
// with '&', '#', blanks or non-ASCII text cannot break the query.
void orva_build_connection_url(char* out, size_t size, const char* pageHost, const char* ip, int32_t port,
                               const char* token, const char* name, const char* appId);

// Percent-encodes text for a URL query value (unreserved characters stay).
void orva_url_encode(const char* text, char* out, size_t size);
// Escapes &, <, >, " and ' for an HTML attribute value.
void orva_html_escape(const char* text, char* out, size_t size);

// Writes "<web root>/<first five token characters>.html", the page that redirects
// to the connection URL with the device's own server address, port and
// friendly name. Installed as the device's presentation page writer; reads the
// device's token, friendly name, app id and server address.
void ORVAWritePresentationPage(void);

// Writes the URL as the QR image "<web root>/qrcode.png" (version 10, level Q,
// byte mode, quiet zone 5 modules, 5 pixels per module). 0, or -1.
int32_t makeQRcode(const char* url);
