// The device on a real network (two namespaces) driven by GUPnP: discovery,
// description, pairing, the authorization rules, URI rewriting, queries and
// the initial event of a subscription.
#include <set>
#include <sstream>

#include "tests/upnp/netns_fixture.h"

namespace {

std::set<std::string> split_set(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.insert(item);
  return out;
}

TEST_F(NetnsDeviceTest, GUPnPControlPointPairsAndDrivesTheRenderer) {
  std::map<std::string, std::string> seen = RunControlPoint("gupnp_control_point.py", 90);
  ASSERT_EQ("True", seen["discovered"]) << "renderer not discovered";

  const std::map<std::string, std::string> want = {
      {"deviceType", "urn:schemas-upnp-org:device:MediaRenderer:1"},
      {"friendlyName", "Lumivane & 客厅"},
      {"descFriendlyName", "Lumivane & 客厅"},
      {"udn", "uuid:" + uuid_},
      {"descPresentationURL", "/" + token_.substr(0, 5) + ".html"},
      {"services",
       "urn:schemas-upnp-org:service:AVTransport:1,"
       "urn:schemas-upnp-org:service:ConnectionManager:1,"
       "urn:schemas-upnp-org:service:RenderingControl:1,"
       "urn:schemas-upnp-org:service:GeneralControl:1"},
      {"scpd.AVTransport", "200"},
      {"scpd.ConnectionManager", "200"},
      {"scpd.RenderingControl", "200"},
      {"playBeforePairing.code", "401"},
      {"playBeforePairing.message", "Invalid Action"},
      {"getAuthorization.ok.Token", token_},
      {"wrongToken.code", "501"},
      {"wrongToken.message", "Invalid Token"},
      {"setAuthorization.ok.Uuid", "uuid:" + uuid_},
      {"mediaInfo.ok.CurrentURI", "http://127.0.0.1:8080/a.mp4"},
      {"seekWithoutTarget.code", "402"},
      {"seekWithoutTarget.message", "Invalid Target"},
      {"getVolume.ok.CurrentVolume", "50"},
      {"queryVolume.value", "50"},
      {"queryVolume.code", "0"},
      {"queryUnknown.code", "404"},  // the fault text on the wire is the library's own
      {"subscribed", "True"},
      {"eventDocuments", "1"},
  };
  for (const auto& w : want) EXPECT_EQ(w.second, seen[w.first]) << w.first;
  EXPECT_EQ(0u, seen.count("setURI.code")) << seen["setURI.message"];

  const std::string& notified = seen["notifiedVariables"];
  EXPECT_EQ(29, std::count(notified.begin(), notified.end(), ',')) << notified;
  std::set<std::string> distinct = split_set(notified);
  EXPECT_EQ(30u, distinct.size());
  EXPECT_EQ(1u, distinct.count("TransportState"));
  EXPECT_EQ(1u, distinct.count("PossibleRecordQualityModes"));

  // What the application heard: the pairing, then the URI with the sender's
  // address in place of the loopback one; the refused Play never arrived.
  const std::string cp = kControlIp;
  const std::string handed = "http://" + cp + ":8080/a.mp4";
  EXPECT_EQ(std::vector<std::string>{"CB 28 dmcip=" + cp}, HostLines("CB 28 "));
  std::vector<std::string> uris = HostLines("CB 11 ");
  ASSERT_FALSE(uris.empty());
  EXPECT_EQ("CB 11 dmcip=" + cp + "|CurrentURI=" + handed +
                "|CurrentURIMetaData=object.item.videoItem|CurrentURILength=" +
                std::to_string(handed.size()) +
                "|CurrentURIMetaDataLength=21|instanceid=|Position=",
            uris[0]);
  EXPECT_TRUE(HostLines("CB 8 ").empty());
  EXPECT_TRUE(HostLines("CB 10 ").empty());
}

}  // namespace
