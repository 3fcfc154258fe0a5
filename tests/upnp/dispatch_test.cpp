// The dispatcher and the handlers in process: requests built with ixml go
// through the library callback exactly as libupnp would hand them over.
#include <gtest/gtest.h>
#include <upnp.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/upnp/dmr_test_support.h"
#include "upnp/dmr_device.h"
#include "upnp/orvarender.h"
#include "upnp/upnp_ext.h"

namespace {

// kCaller is paired in SetUp and kStranger never is, so guarded services refuse kStranger while
// the connection manager still answers it (see the NoAnswerActions and ReadOnlyAnswers tests).
const char kCaller[] = "192.168.1.20";
const char kStranger[] = "192.168.1.99";
// Both connection-manager answers and SetGeneralAction answers are expected to carry this type as
// the namespace of their answer element.
const char kCmsType[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Each test starts from a freshly loaded service table, with pairings cleared, only kCaller
// paired, and the recording callback installed with an empty log.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadDeviceTable();
    UpnpResetAuthorization();
    ORVASetActionCallback(&CallbackRecorder::callback, "0123456789abcdef0123456789abcdef");
    CallbackRecorder::instance().reset();
    // An ASSERT in SetUp ends the test before its body runs, so no test body runs with kCaller
    // unpaired.
    ASSERT_EQ(1, UpnpSetAuthorizationToken(kCaller, 1));
  }
  void TearDown() override {
    // Uninstalling the callback and clearing pairings keeps this fixture's state from reaching
    // whatever runs next in the process.
    ORVASetActionCallback(nullptr, "");
    UpnpResetAuthorization();
  }
  // Returns a copy taken under the recorder's lock, so it can be read while other threads keep
  // recording.
  static std::vector<RecordedCall> calls() { return CallbackRecorder::instance().calls(); }
};

// Every action of the three guarded services is refused to a caller the
// library has not paired, before any handler (and so any callback) runs.
TEST_F(DispatchTest, GuardedServicesRefuseUnpairedCallers) {
  // The connection manager is absent on purpose: its actions answer unpaired callers, as later
  // tests show.
  struct Case {
    int service;
    const char* action;
  } cases[] = {{DMR_SERVICE_AVT, "Play"},          {DMR_SERVICE_AVT, "Stop"},
               {DMR_SERVICE_AVT, "GetMediaInfo"},  {DMR_SERVICE_RCS, "GetVolume"},
               {DMR_SERVICE_GC, "SetGeneralAction"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Arguments are left empty on purpose. SetGeneralAction without arguments gives 402 when
    // paired, so a 401 here shows authorization is checked before arguments.
    ActionOutcome r = RunAction(c.service, c.action, {}, kStranger);
    EXPECT_EQ(401, r.errCode);
    EXPECT_EQ("Invalid Action", r.errStr);
    EXPECT_FALSE(r.hasAnswer);
  }
  // An empty log means no handler reached the application callback for any refused request.
  EXPECT_TRUE(calls().empty());
}

// A 401 has three sources here: an unknown service id, an action the service lacks, and a name
// differing only in case.
TEST_F(DispatchTest, UnknownServiceOrActionIsInvalidAction) {
  // The fifth argument replaces only the service id; the request still carries the AVTransport
  // service type.
  ActionOutcome r = RunAction(DMR_SERVICE_AVT, "Play", {}, kCaller, "urn:upnp-org:serviceId:Nope");
  EXPECT_EQ(401, r.errCode);
  EXPECT_EQ("Invalid Action", r.errStr);
  r = RunAction(DMR_SERVICE_AVT, "Record", {}, kCaller);
  EXPECT_EQ(401, r.errCode);
  EXPECT_EQ("Invalid Action", r.errStr);
  // The connection manager accepts strangers, so on this line the 401 comes from the name alone
  // and not from pairing.
  r = RunAction(DMR_SERVICE_CMS, "play", {}, kStranger);  // names compare exactly
  EXPECT_EQ(401, r.errCode);
  EXPECT_TRUE(calls().empty());
}

// Handlers with their callback code and pairs after "dmcip".
TEST_F(DispatchTest, HandlersCallBackWithTheirPairs) {
  // pairs lists what is expected after the leading "dmcip" pair. Callers' arguments need not
  // appear there.
  struct Case {
    int service;
    const char* action;
    std::vector<std::pair<std::string, std::string>> args;
    int code;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* answerName;
  } cases[] = {
      {DMR_SERVICE_AVT, "Pause", {}, DMR_ACTION_AVT_PAUSE, {}, "PauseResponse"},
      {DMR_SERVICE_AVT, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}, DMR_ACTION_AVT_PLAY, {},
       "PlayResponse"},
      {DMR_SERVICE_AVT, "Seek", {{"Unit", "REL_TIME"}, {"Target", "00:01:00"}},
       DMR_ACTION_AVT_SEEK, {{"Unit", "REL_TIME"}, {"Target", "00:01:00"}}, "SeekResponse"},
      {DMR_SERVICE_AVT, "Stop", {}, DMR_ACTION_AVT_STOP, {{"Type", "1"}, {"instanceid", ""}},
       "StopResponse"},
      {DMR_SERVICE_RCS, "GetMute", {}, DMR_ACTION_RCS_GETMUTE, {}, "GetMuteResponse"},
      {DMR_SERVICE_RCS, "SetMute", {{"DesiredMute", "1"}}, DMR_ACTION_RCS_SETMUTE,
       {{"DesiredMute", "1"}}, "SetMuteResponse"},
      {DMR_SERVICE_RCS, "GetVolume", {}, DMR_ACTION_RCS_GETVOLUME, {}, "GetVolumeResponse"},
      {DMR_SERVICE_RCS, "SetVolume", {{"DesiredVolume", "80"}}, DMR_ACTION_RCS_SETVOLUME,
       {{"DesiredVolume", "80"}}, "SetVolumeResponse"},
  };
  // The handed pairs come from each handler, not from the request. Play's InstanceID and Speed are
  // expected to be dropped, and Stop, which sends nothing, is expected to hand over Type=1 and an
  // empty instanceid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Resetting per case leaves only this case's call in the log.
    CallbackRecorder::instance().reset();
    ActionOutcome r = RunAction(c.service, c.action, c.args, kCaller);
    EXPECT_EQ(0, r.errCode) << r.errStr;
    EXPECT_EQ(c.answerName, r.answerName);
    std::vector<RecordedCall> got = calls();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.code, got[0].code);
    // vector equality also checks order: dmcip comes first with the caller's address, then the
    // case's pairs.
    std::vector<std::pair<std::string, std::string>> want = {{"dmcip", kCaller}};
    want.insert(want.end(), c.pairs.begin(), c.pairs.end());
    EXPECT_EQ(want, got[0].pairs);
  }
  // Volume and mute are reported, never kept.
  EXPECT_EQ("50", RunAction(DMR_SERVICE_RCS, "GetVolume", {}, kCaller).values["CurrentVolume"]);
  EXPECT_EQ("0", RunAction(DMR_SERVICE_RCS, "GetMute", {}, kCaller).values["CurrentMute"]);
}

// Each case leaves out one required argument. The 402 text names the first one missing in the
// handler's checking order; Seek without either argument reports Unit, not Target.
TEST_F(DispatchTest, MissingArgumentsNameTheFirstOneMissing) {
  struct Case {
    int service;
    const char* action;
    std::vector<std::pair<std::string, std::string>> args;
    const char* error;
  } cases[] = {
      {DMR_SERVICE_AVT, "Seek", {}, "Invalid Unit"},
      {DMR_SERVICE_AVT, "Seek", {{"Unit", "REL_TIME"}}, "Invalid Target"},
      {DMR_SERVICE_AVT, "SetAVTransportURI", {{"CurrentURIMetaData", ""}}, "Invalid CurrentURI"},
      {DMR_SERVICE_AVT, "SetAVTransportURI", {{"CurrentURI", "x"}}, "Invalid CurrentURIMetaData"},
      {DMR_SERVICE_RCS, "SetMute", {}, "Invalid DesiredMute"},
      {DMR_SERVICE_RCS, "SetVolume", {}, "Invalid DesiredVolume"},
      {DMR_SERVICE_GC, "SetGeneralAction", {{"Parameter", "p"}}, "Invalid Parameter Action"},
      {DMR_SERVICE_GC, "SetGeneralAction", {{"Action", "a"}}, "Invalid Parameter Parameter"},
      {DMR_SERVICE_CMS, "SetAuthorization", {{"Enable", "1"}}, "Invalid Token"},
      {DMR_SERVICE_CMS, "SetAuthorization", {{"Token", "t"}}, "Invalid Enable"},
      {DMR_SERVICE_CMS, "SetDeviceAuthorization", {{"Token", "t"}, {"Enable", "1"}},
       "Invalid DeviceIP"},
  };
  for (const Case& c : cases) {
    // The error text goes into the trace because action names repeat across cases.
    SCOPED_TRACE(std::string(c.action) + " " + c.error);
    ActionOutcome r = RunAction(c.service, c.action, c.args, kCaller);
    EXPECT_EQ(402, r.errCode);
    EXPECT_EQ(c.error, r.errStr);
    EXPECT_FALSE(r.hasAnswer);
  }
  // Argument checks all happen before any callback.
  EXPECT_TRUE(calls().empty());
}

// The application gets the sender's address in the URI; the table keeps the
// URI as it was received.
TEST_F(DispatchTest, SetAVTransportURIRewritesForTheApplication) {
  const std::string longTail(2000, 'x');
  // The cases are: a loopback host replaced by the caller's address with port and path kept; text
  // before a loopback URI dropped; adbMirror metadata prefixing the caller's address and ';';
  // clientip=true switching back to the loopback rewrite; a bare value passed as is; and an empty
  // URI.
  struct Case {
    const char* name;
    std::string uri;
    std::string metadata;
    std::string handed;  // "" = no callback
  } cases[] = {
      {"loopback", "http://127.0.0.1:8080/a.mp4", "<DIDL/>", "http://192.168.1.20:8080/a.mp4"},
      {"text before loopback dropped", "x;http://127.0.0.1/b", "", "http://192.168.1.20/b"},
      {"adbMirror prefix", "http://10.0.0.5/v", "object.item.adbMirror",
       "192.168.1.20;http://10.0.0.5/v"},
      {"adbMirror clientip", "http://127.0.0.1/v", "object.item.adbMirror;clientip=true",
       "http://192.168.1.20/v"},
      {"plain", "192.168.1.20", "object.item.webrtcp2p", "192.168.1.20"},
      {"empty", "", "object.item.webrtcp2p", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackRecorder::instance().reset();
    ActionOutcome r = RunAction(DMR_SERVICE_AVT, "SetAVTransportURI",
                                {{"InstanceID", "0"}, {"CurrentURI", c.uri},
                                 {"CurrentURIMetaData", c.metadata}},
                                kCaller);
    EXPECT_EQ(0, r.errCode) << r.errStr;
    EXPECT_EQ("SetAVTransportURIResponse", r.answerName);
    std::vector<RecordedCall> got = calls();
    // An empty URI still succeeds, but the application is not called.
    if (c.handed.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(DMR_ACTION_AVT_SETAVTRANSPORTURI, got[0].code);
      // The lengths are those of the handed URI, not the received one. In the loopback case a
      // 27-character URI is handed on as 30 characters, so CurrentURILength is "30"; instanceid
      // and Position go out empty.
      std::vector<std::pair<std::string, std::string>> want = {
          {"dmcip", kCaller},
          {"CurrentURI", c.handed},
          {"CurrentURIMetaData", c.metadata},
          {"CurrentURILength", std::to_string(c.handed.size())},
          {"CurrentURIMetaDataLength", std::to_string(c.metadata.size())},
          {"instanceid", ""},
          {"Position", ""}};
      EXPECT_EQ(want, got[0].pairs);
    }
    // Both read actions must report the URI as received, not the rewritten form the application
    // got.
    ActionOutcome info = RunAction(DMR_SERVICE_AVT, "GetMediaInfo", {}, kCaller);
    EXPECT_EQ(c.uri, info.values["CurrentURI"]);
    EXPECT_EQ(c.metadata, info.values["CurrentURIMetaData"]);
    ActionOutcome pos = RunAction(DMR_SERVICE_AVT, "GetPositionInfo", {}, kCaller);
    EXPECT_EQ(c.uri, pos.values["TrackURI"]);
    EXPECT_EQ(c.metadata, pos.values["TrackMetaData"]);
  }
}

// A URI the table cannot keep, or whose rewritten form would not fit, fails
// the action before the application hears of it, and the stored URI stays.
TEST_F(DispatchTest, OversizedURIIsRefusedBeforeTheCallback) {
  // A known URI is stored first so the test can show that the refused attempts below leave it in
  // place.
  ASSERT_EQ(0, RunAction(DMR_SERVICE_AVT, "SetAVTransportURI",
                         {{"CurrentURI", "http://a/"}, {"CurrentURIMetaData", ""}}, kCaller)
                   .errCode);
  CallbackRecorder::instance().reset();
  // 9 + 2039 = 2048 characters, one past the 2047 that the table accepts (see
  // TableValuesAreBounded).
  const std::string tooLong = "http://h/" + std::string(2048 - 9, 'a');
  // 17 + 2030 = 2047 characters fits as received. The caller's address is three characters longer
  // than the loopback host, though, so the rewrite would reach 2050.
  const std::string growsPastLimit = "http://127.0.0.1/" + std::string(2047 - 17, 'b');
  ASSERT_EQ(2048u, tooLong.size());
  ASSERT_EQ(2047u, growsPastLimit.size());
  for (const std::string& uri : {tooLong, growsPastLimit}) {
    ActionOutcome r = RunAction(DMR_SERVICE_AVT, "SetAVTransportURI",
                                {{"CurrentURI", uri}, {"CurrentURIMetaData", ""}}, kCaller);
    // Both cases fail with 501 and not 402, and both fail before any callback.
    EXPECT_EQ(501, r.errCode);
    EXPECT_EQ("Internal Error", r.errStr);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ("http://a/", RunAction(DMR_SERVICE_AVT, "GetMediaInfo", {}, kCaller).values["CurrentURI"]);

  // The largest URI that fits is kept whole.
  const std::string fits = "http://h/" + std::string(2047 - 9, 'c');
  // 9 + 2038 = 2047 characters with no loopback host, so no rewrite happens and the same bytes are
  // handed over and stored.
  ActionOutcome r = RunAction(DMR_SERVICE_AVT, "SetAVTransportURI",
                              {{"CurrentURI", fits}, {"CurrentURIMetaData", ""}}, kCaller);
  EXPECT_EQ(0, r.errCode);
  ASSERT_EQ(1u, calls().size());
  EXPECT_EQ(fits, calls()[0].value("CurrentURI"));
  EXPECT_EQ(fits, RunAction(DMR_SERVICE_AVT, "GetMediaInfo", {}, kCaller).values["CurrentURI"]);
}

// The Parameter in the answer is the callback's returned text, cut to 255 characters. When the
// callback returns null or none is installed, it is "unknown".
TEST_F(DispatchTest, SetGeneralActionAnswersTheApplicationsTextOrUnknown) {
  const std::vector<std::pair<std::string, std::string>> args = {{"Action", "rotate"},
                                                                  {"Parameter", "90"}};
  ActionOutcome r = RunAction(DMR_SERVICE_GC, "SetGeneralAction", args, kCaller);
  EXPECT_EQ(0, r.errCode);
  EXPECT_EQ("SetGeneralActionResponse", r.answerName);
  EXPECT_EQ(kCmsType, r.values["@ns"]);
  // After a plain reset the recorder answers null, so the handler falls back to "unknown".
  EXPECT_EQ("unknown", r.values["Parameter"]);
  ASSERT_EQ(1u, calls().size());
  EXPECT_EQ(DMR_ACTION_GC_SETGENERALACTION, calls()[0].code);
  EXPECT_EQ("rotate", calls()[0].value("Action"));
  EXPECT_EQ("90", calls()[0].value("Parameter"));

  const std::string longAnswer(300, 'z');
  // The recorder keeps only the pointer, so longAnswer must stay alive until the action below has
  // run.
  CallbackRecorder::instance().reset(longAnswer.c_str());
  r = RunAction(DMR_SERVICE_GC, "SetGeneralAction", args, kCaller);
  // The 300-character answer comes back as its first 255 characters.
  EXPECT_EQ(std::string(255, 'z'), r.values["Parameter"]);

  // With no callback at all, the action still succeeds.
  ORVASetActionCallback(nullptr, "");
  r = RunAction(DMR_SERVICE_GC, "SetGeneralAction", args, kCaller);
  EXPECT_EQ(0, r.errCode);
  EXPECT_EQ("unknown", r.values["Parameter"]);
}

// These actions have no output arguments; RunAction adds the "@ns" entry itself, hence a size of
// 1.
TEST_F(DispatchTest, NoAnswerActionsSucceedWithAnEmptyResponse) {
  for (const char* action : {"GetCurrentTransportActions", "GetDeviceCapabilities",
                             "GetTransportSettings", "Next", "Previous", "SetPlayMode"}) {
    SCOPED_TRACE(action);
    ActionOutcome r = RunAction(DMR_SERVICE_AVT, action, {}, kCaller);
    EXPECT_EQ(0, r.errCode);
    EXPECT_EQ(std::string(action) + "Response", r.answerName);
    EXPECT_EQ(1u, r.values.size());  // only the namespace
  }
  // The unpaired kStranger gets answers, so the connection manager is not guarded.
  for (const char* action : {"GetCurrentConnectionIDs", "GetCurrentConnectionInfo"}) {
    ActionOutcome r = RunAction(DMR_SERVICE_CMS, action, {}, kStranger);
    EXPECT_EQ(0, r.errCode);
    EXPECT_EQ(kCmsType, r.values["@ns"]);
  }
  EXPECT_TRUE(calls().empty());
}

// These are the values the description put into the table, untouched by earlier actions.
TEST_F(DispatchTest, ReadOnlyAnswersCarryTheTable) {
  ActionOutcome r = RunAction(DMR_SERVICE_AVT, "GetTransportInfo", {}, kCaller);
  EXPECT_EQ("NO_MEDIA_PRESENT", r.values["CurrentTransportState"]);
  EXPECT_EQ("OK", r.values["CurrentTransportStatus"]);
  EXPECT_EQ("1", r.values["CurrentSpeed"]);
  r = RunAction(DMR_SERVICE_AVT, "GetPositionInfo", {}, kCaller);
  EXPECT_EQ("2147483647", r.values["RelCount"]);
  EXPECT_EQ("NOT_IMPLEMENTED", r.values["AbsTime"]);
  r = RunAction(DMR_SERVICE_CMS, "GetProtocolInfo", {}, kStranger);
  EXPECT_EQ("", r.values["Source"]);
  const std::string sink = r.values["Sink"];
  // 184 commas mean 185 entries. The checks pin the first two entries, one in the middle, and the
  // last: ",http-get:*:audio/asf:*" is 23 characters, so finding it at size minus 23 puts it at
  // the very end.
  EXPECT_EQ(184, std::count(sink.begin(), sink.end(), ','));
  EXPECT_EQ(0u, sink.find("http-get:*:image/x-ycbcr-yuv420:*,http-get:*:image/x-xpixmap:*,"));
  EXPECT_NE(std::string::npos, sink.find(",http-get:*:video/MP2T:*,"));
  EXPECT_EQ(sink.size() - 23, sink.rfind(",http-get:*:audio/asf:*"));
  EXPECT_EQ(std::string::npos, sink.find(' '));
}

// This walks the pairing flow: the token is read without pairing, refused when wrong, accepted to
// pair, withdrawn, and then used by a paired phone to admit another device.
TEST_F(DispatchTest, PairingThroughTheToken) {
  const std::string token = DeviceToken();
  ASSERT_EQ(13u, token.size());
  const std::string udn = DeviceUdn();
  const char* phone = "192.168.1.30";

  // GetAuthorization hands the token to a caller that is not yet paired.
  ActionOutcome r = RunAction(DMR_SERVICE_CMS, "GetAuthorization", {}, phone);
  EXPECT_EQ(0, r.errCode);
  EXPECT_EQ(token, r.values["Token"]);

  EXPECT_EQ(401, RunAction(DMR_SERVICE_AVT, "Play", {}, phone).errCode);
  r = RunAction(DMR_SERVICE_CMS, "SetAuthorization", {{"Token", token + "x"}, {"Enable", "1"}},
                phone);
  // A wrong token gets 501 "Invalid Token" rather than 401, and the application is not told.
  EXPECT_EQ(501, r.errCode);
  EXPECT_EQ("Invalid Token", r.errStr);
  EXPECT_TRUE(calls().empty());

  r = RunAction(DMR_SERVICE_CMS, "SetAuthorization", {{"Token", token}, {"Enable", "1"}}, phone);
  EXPECT_EQ(0, r.errCode) << r.errStr;
  // Uuid is the full UDN, "uuid:" prefix included.
  EXPECT_EQ(udn, r.values["Uuid"]);
  ASSERT_EQ(1u, calls().size());
  EXPECT_EQ(DMR_ACTION_CMS_SETAUTHORIZATION, calls()[0].code);
  // Only dmcip is handed over; neither Token nor Enable reaches the application.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"dmcip", phone}}),
            calls()[0].pairs);
  EXPECT_EQ(0, RunAction(DMR_SERVICE_AVT, "Play", {}, phone).errCode);

  // Enable "0" withdraws the pairing again.
  r = RunAction(DMR_SERVICE_CMS, "SetAuthorization", {{"Token", token}, {"Enable", "0"}}, phone);
  EXPECT_EQ(0, r.errCode);
  EXPECT_EQ(401, RunAction(DMR_SERVICE_AVT, "Play", {}, phone).errCode);

  // Enable is a decimal number: any non-zero value, however large, enables.
  for (const char* enable : {"99999999999999999999", "-3", "1"}) {
    r = RunAction(DMR_SERVICE_CMS, "SetAuthorization", {{"Token", token}, {"Enable", enable}},
                  phone);
    EXPECT_EQ(0, r.errCode);
    EXPECT_EQ(0, RunAction(DMR_SERVICE_AVT, "Play", {}, phone).errCode) << enable;
  }
  // A non-numeric Enable such as "yes" is expected to leave the phone unpaired.
  r = RunAction(DMR_SERVICE_CMS, "SetAuthorization", {{"Token", token}, {"Enable", "yes"}}, phone);
  EXPECT_EQ(401, RunAction(DMR_SERVICE_AVT, "Play", {}, phone).errCode);

  // A paired sender may let a third device in; no callback for that.
  CallbackRecorder::instance().reset();
  const char* tv = "192.168.1.40";
  r = RunAction(DMR_SERVICE_CMS, "SetDeviceAuthorization",
                {{"DeviceIP", tv}, {"Token", token}, {"Enable", "1"}}, phone);
  EXPECT_EQ(0, r.errCode);
  EXPECT_EQ(udn, r.values["Uuid"]);
  EXPECT_TRUE(calls().empty());
  // The third device now passes a guarded service without ever pairing itself.
  EXPECT_EQ(0, RunAction(DMR_SERVICE_RCS, "GetVolume", {}, tv).errCode);

  struct Bad {
    std::vector<std::pair<std::string, std::string>> args;
    const char* error;
  } bad[] = {{{{"DeviceIP", tv}, {"Token", "wrong"}, {"Enable", "1"}}, "Invalid Token"},
             {{{"DeviceIP", "not-an-address"}, {"Token", token}, {"Enable", "1"}},
              "Invalid Action"},
             {{{"DeviceIP", "192.168.1.41;rm"}, {"Token", token}, {"Enable", "1"}},
              "Invalid Action"}};
  // A wrong token reports "Invalid Token". A malformed DeviceIP, including an address followed by
  // extra text, reports "Invalid Action". All three use code 501.
  for (const Bad& b : bad) {
    r = RunAction(DMR_SERVICE_CMS, "SetDeviceAuthorization", b.args, phone);
    EXPECT_EQ(501, r.errCode);
    EXPECT_EQ(b.error, r.errStr);
  }
}

// Variables are looked up per service, so GC has no Volume. The authorization token variable of
// the connection manager is not answered either, and a missing variable gives 404 with a null
// value.
TEST_F(DispatchTest, VariableQueriesAnswerFromTheTable) {
  struct Case {
    int service;
    const char* name;
    int err;
    const char* value;
  } cases[] = {{DMR_SERVICE_RCS, "Volume", 0, "50"},
               {DMR_SERVICE_AVT, "TransportState", 0, "NO_MEDIA_PRESENT"},
               {DMR_SERVICE_AVT, "PossibleRecordQualityModes", 0, "0"},
               {DMR_SERVICE_GC, "GreenVideoGain", 0, "0"},
               {DMR_SERVICE_GC, "Volume", 404, nullptr},
               {DMR_SERVICE_CMS, "A_ARG_TYPE_AuthorizationToken", 404, nullptr},
               {DMR_SERVICE_AVT, "NoSuchVariable", 404, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpnpStateVarRequest* q = UpnpStateVarRequest_new();
    UpnpStateVarRequest_strcpy_DevUDN(q, DeviceUdn().c_str());
    UpnpStateVarRequest_strcpy_ServiceID(q, kServiceId[c.service]);
    UpnpStateVarRequest_strcpy_StateVarName(q, c.name);
    // The query goes straight to the event handler with a null cookie, just as a get-variable
    // request would arrive.
    ORVADeviceCallbackEventHandler(UPNP_CONTROL_GET_VAR_REQUEST, q, nullptr);
    EXPECT_EQ(c.err, UpnpStateVarRequest_get_ErrCode(q));
    const char* v = UpnpStateVarRequest_get_CurrentVal(q);
    if (c.value != nullptr) {
      ASSERT_NE(nullptr, v);
      EXPECT_STREQ(c.value, v);
    } else {
      EXPECT_EQ(nullptr, v);
      EXPECT_STREQ("Invalid Variable", UpnpStateVarRequest_get_ErrStr_cstr(q));
    }
    // The test owns the request and frees it; the handler only fills in the result.
    UpnpStateVarRequest_delete(q);
  }
}

// Set returns 1 when it stores and 0 when it refuses. A 2047-character value fits and a
// 2048-character one is refused, leaving the old value. Indexes are bounded per service, as are
// negative indexes and an unknown service number.
TEST_F(DispatchTest, TableValuesAreBoundedAndIndexed) {
  EXPECT_EQ(1, DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_URI, std::string(2047, 'u').c_str()));
  EXPECT_EQ(0, DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_URI, std::string(2048, 'v').c_str()));
  char buf[DMR_MAX_VAL_LEN];
  ASSERT_EQ(1, DmrDeviceGetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_URI, buf, sizeof buf));
  EXPECT_EQ(std::string(2047, 'u'), buf);
  EXPECT_EQ(0, DmrDeviceSetServiceTableVar(DMR_SERVICE_CMS, 10, "x"));  // beyond the count of 10
  EXPECT_EQ(1, DmrDeviceSetServiceTableVar(DMR_SERVICE_CMS, 9, "x"));
  EXPECT_EQ(0, DmrDeviceSetServiceTableVar(DMR_SERVICE_GC, 4, "x"));
  EXPECT_EQ(0, DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, -1, "x"));
  EXPECT_EQ(0, DmrDeviceSetServiceTableVar(7, 0, "x"));
}

// Each request carries its own caller: senders racing each other must each
// see their own address in the rewritten URI.
TEST_F(DispatchTest, ConcurrentCallersEachSeeTheirOwnAddress) {
  // 4 threads × 200 rounds must leave exactly 800 recorded calls.
  const int kThreads = 4;
  const int kRounds = 200;
  std::vector<std::string> ips;
  for (int t = 0; t < kThreads; ++t) {
    ips.push_back("10.1.0." + std::to_string(t + 1));
    // Every thread's address is paired before any thread starts, so refusals cannot come from
    // pairing order.
    ASSERT_EQ(1, UpnpSetAuthorizationToken(ips.back().c_str(), 1));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread keeps its own index.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The URI ends in the thread index, so each recorded call can be traced back to the thread
        // that sent it.
        ActionOutcome r = RunAction(DMR_SERVICE_AVT, "SetAVTransportURI",
                                    {{"CurrentURI", "http://127.0.0.1:9/" + std::to_string(t)},
                                     {"CurrentURIMetaData", ""}},
                                    ips[t]);
        if (r.errCode != 0) failures++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  std::vector<RecordedCall> got = calls();
  ASSERT_EQ(static_cast<size_t>(kThreads * kRounds), got.size());
  for (const RecordedCall& c : got) {
    const std::string ip = c.value("dmcip");
    const std::string uri = c.value("CurrentURI");
    // The text after the last '/' is the sender's index. Both the rewritten host and dmcip must be
    // that sender's address; a mismatch would mean one request's caller leaked into another's
    // handling.
    const std::string t = uri.substr(uri.rfind('/') + 1);
    ASSERT_EQ("http://" + ips[std::stoi(t)] + ":9/" + t, uri);
    ASSERT_EQ(ips[std::stoi(t)], ip);
  }
}

}  // namespace
