// The description document and the module's own UUID/pairing layer.
#include <gtest/gtest.h>
#include <upnp.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/upnp/dmr_test_support.h"
#include "upnp/dmr_device.h"
#include "upnp/sample_util.h"
#include "upnp/upnp_ext.h"

namespace {

// Two calls in one process must give the same string, a lowercase version 4 UUID whose variant
// nibble is 8, 9, a or b.
TEST(UpnpExt, UuidIsVersion4AndStableForTheProcess) {
  char a[44], b[44];
  ASSERT_EQ(0, UpnpGetUuid(a, sizeof a));
  ASSERT_EQ(0, UpnpGetUuid(b, sizeof b));
  EXPECT_STREQ(a, b);
  EXPECT_TRUE(std::regex_match(
      a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  // 36 bytes cannot hold 36 characters plus the terminator, so the call returns -1.
  char small[36];
  EXPECT_EQ(-1, UpnpGetUuid(small, sizeof small));
  EXPECT_EQ(-1, UpnpGetUuid(nullptr, 44));
}

// Authorization state is process-wide, so the test resets it first and last.
TEST(UpnpExt, AuthorizationFollowsEnableAndRefusesMalformedAddresses) {
  UpnpResetAuthorization();
  EXPECT_EQ(0, UpnpCheckAuthorization("192.168.5.5"));
  EXPECT_EQ(1, UpnpSetAuthorizationToken("192.168.5.5", 1));
  EXPECT_EQ(1, UpnpCheckAuthorization("192.168.5.5"));
  EXPECT_EQ(0, UpnpCheckAuthorization("192.168.5.6"));
  EXPECT_EQ(1, UpnpSetAuthorizationToken("192.168.5.5", 0));
  EXPECT_EQ(0, UpnpCheckAuthorization("192.168.5.5"));
  // Only dotted IPv4 text with four in-range octets and no padding is accepted. IPv6, host names,
  // three-octet forms and leading spaces are refused.
  for (const char* bad : {"", "192.168.5", "192.168.5.256", "::1", "host.example.com", " 1.2.3.4"})
    EXPECT_EQ(0, UpnpSetAuthorizationToken(bad, 1)) << bad;
  EXPECT_EQ(0, UpnpSetAuthorizationToken(nullptr, 1));
  EXPECT_EQ(0, UpnpCheckAuthorization(nullptr));
  UpnpSetAuthorizationToken("192.168.5.7", 1);
  // Reset clears addresses that are still enabled, not only ones disabled one by one.
  UpnpResetAuthorization();
  EXPECT_EQ(0, UpnpCheckAuthorization("192.168.5.7"));
}

TEST(UpnpExt, StartErrorsMapToNetworkCodes) {
  struct Case {
    int in, out;
  } cases[] = {{UPNP_E_INIT_FAILED, -2},   {UPNP_E_INVALID_INTERFACE, -2},
               {UPNP_E_NETWORK_ERROR, -2}, {UPNP_E_SOCKET_BIND, -3},
               {UPNP_E_LISTEN, -3},        {UPNP_E_OUTOF_SOCKET, -3},
               {UPNP_E_SOCKET_CONNECT, -3}, {UPNP_E_INVALID_DESC, UPNP_E_INVALID_DESC},
               {UPNP_E_INIT, UPNP_E_INIT}, {0, 0}};
  // Interface and network failures map to -2 and socket failures to -3. Other codes, 0 included,
  // pass through unchanged.
  for (const Case& c : cases) EXPECT_EQ(c.out, UpnpMapStartError(c.in)) << c.in;
}

std::string item(IXML_Document* doc, const char* name) {
  char* v = SampleUtil_GetFirstDocumentItem(doc, name);
  std::string s = v != nullptr ? v : "<none>";
  free(v);
  return s;
}

TEST(Description, OneLineWithServicesInOrder) {
  // The name and URL contain characters that XML must escape, and the parse below checks that they
  // come back unchanged.
  const std::string text = DmrBuildDescription("客厅 & <Lumivane>", "http://www.example.com/?a=1&b=2",
                                               "11111111-2222-4333-8444-555555555555",
                                               "11111111-2222");
  // The whole description is one line and begins with the XML declaration.
  EXPECT_EQ(std::string::npos, text.find('\n'));
  EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  ASSERT_NE(nullptr, doc) << text;
  EXPECT_EQ("urn:schemas-upnp-org:device:MediaRenderer:1", item(doc, "deviceType"));
  EXPECT_EQ("客厅 & <Lumivane>", item(doc, "friendlyName"));
  EXPECT_EQ("seabrook", item(doc, "manufacturer"));
  EXPECT_EQ("http://www.example.com/?a=1&b=2", item(doc, "modelURL"));
  EXPECT_EQ("Orva Media Renderer", item(doc, "modelName"));
  EXPECT_EQ("uuid:11111111-2222-4333-8444-555555555555", item(doc, "UDN"));
  // The presentation URL takes the first five characters of the last argument: "11111111-2222"
  // gives "/11111.html".
  EXPECT_EQ("/11111.html", item(doc, "presentationURL"));
  IXML_NodeList* services = ixmlDocument_getElementsByTagName(doc, "service");
  ASSERT_EQ(4u, ixmlNodeList_length(services));
  const char* names[] = {"AVTransport", "ConnectionManager", "RenderingControl", "GeneralControl"};
  for (int i = 0; i < 4; ++i) {
    IXML_Element* s = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(services, i));
    const std::string n = names[i];
    const std::pair<const char*, std::string> want[] = {
        {"serviceType", "urn:schemas-upnp-org:service:" + n + ":1"},
        {"serviceId", "urn:upnp-org:serviceId:" + n},
        {"SCPDURL", "/" + n + "_scpd.xml"},
        {"controlURL", "_urn:schemas-upnp-org:service:" + n + "_control"},
        {"eventSubURL", "_urn:schemas-upnp-org:service:" + n + "_event"}};
    // the five children, in this order
    IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(s));
    // Skips text nodes between elements, so each expected child is matched in document order.
    for (const auto& w : want) {
      while (child != nullptr && ixmlNode_getNodeType(child) != eELEMENT_NODE)
        child = ixmlNode_getNextSibling(child);
      ASSERT_NE(nullptr, child);
      EXPECT_STREQ(w.first, ixmlNode_getNodeName(child));
      char* v = SampleUtil_GetFirstElementItem(s, w.first);
      EXPECT_EQ(w.second, v);
      free(v);
      child = ixmlNode_getNextSibling(child);
    }
  }
  ixmlNodeList_free(services);
  ixmlDocument_free(doc);
}

// A description that lacks a service leaves that service and the ones after
// it empty: requests for them match nothing.
TEST(Description, MissingServiceLeavesTheRestEmpty) {
  char uuid[44];
  UpnpGetUuid(uuid, sizeof uuid);
  std::string text = DmrBuildDescription("x", "http://www.example.com", uuid, "abcde");
  const std::string rcs = "urn:schemas-upnp-org:service:RenderingControl:1";
  // Renaming the RenderingControl type makes it, and GeneralControl after it, come out empty in
  // the table.
  text.replace(text.find(rcs), rcs.size(), "urn:schemas-upnp-org:service:Other:1");
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  ASSERT_NE(nullptr, doc);
  DmrDeviceSetTokenFromUuid();
  // Init still returns 0 with a service missing.
  EXPECT_EQ(0, ORVADeviceStateTableInitFromDoc(doc, "http://192.0.2.1:1/description.xml"));
  ixmlDocument_free(doc);
  EXPECT_EQ(30, tv_service_table[DMR_SERVICE_AVT].VariableCount);
  EXPECT_EQ(10, tv_service_table[DMR_SERVICE_CMS].VariableCount);
  EXPECT_EQ(0, tv_service_table[DMR_SERVICE_RCS].VariableCount);
  EXPECT_EQ(0, tv_service_table[DMR_SERVICE_GC].VariableCount);
  UpnpSetAuthorizationToken("192.168.9.9", 1);
  // Even an authorized address gets 401, the UPnP invalid-action code, for an action on the
  // emptied service.
  ActionOutcome r = RunAction(DMR_SERVICE_RCS, "GetVolume", {}, "192.168.9.9");
  EXPECT_EQ(401, r.errCode);
  UpnpResetAuthorization();
  // Refills the table, restoring the last two services for the tests that follow.
  LoadDeviceTable();
  EXPECT_EQ(20, tv_service_table[DMR_SERVICE_RCS].VariableCount);
  EXPECT_EQ(4, tv_service_table[DMR_SERVICE_GC].VariableCount);
}

TEST(Settings, AccessorsCopyBounded) {
  // A null name makes the getter return the default friendly name.
  ORVASetFriendlyName(nullptr);
  char buf[128];
  ASSERT_EQ(0, ORVAGetFriendlyName(buf, sizeof buf));
  EXPECT_STREQ("ORVAPlayer-000", buf);
  // A 200-character name comes back as 127 characters, filling the 128-byte buffer with its
  // terminator.
  ORVASetFriendlyName(std::string(200, 'n').c_str());
  ORVAGetFriendlyName(buf, sizeof buf);
  EXPECT_EQ(127u, strlen(buf));
  EXPECT_EQ(-1, ORVAGetToken(nullptr, 40));
  EXPECT_EQ(-1, ORVAGetFriendlyName(nullptr, 40));
  // The app ID is read back bounded by the buffer: 7 characters plus terminator here, and 39
  // characters when the buffer is large enough.
  ORVASetActionCallback(nullptr, "0123456789abcdef0123456789abcdef-and-more");
  char small[8];
  ASSERT_EQ(0, ORVAGetAppID(small, sizeof small));
  EXPECT_STREQ("0123456", small);
  char app[64];
  ORVAGetAppID(app, sizeof app);
  EXPECT_EQ(39u, strlen(app));
  UpnpGetAppID(app, sizeof app);
  EXPECT_EQ(39u, strlen(app));
  // Restores a friendly name for the tests that follow.
  ORVASetFriendlyName("Lumivane");
}

}  // namespace
