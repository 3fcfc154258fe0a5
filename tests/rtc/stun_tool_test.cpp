// STUN messages written and read, checked against an independent computation
// (tests/rtc/stun_verify.py: Python's hmac and zlib.crc32).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "rtc/stun.h"
#include "rtc/session.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::LogCapture;
using nego_test::SessionFixture;

namespace {

// Built from the LUMIVANE_SOURCE_DIR macro, so the script is found from any working directory.
const std::string kScript = std::string(LUMIVANE_SOURCE_DIR) + "/tests/rtc/stun_verify.py";

// Lower-case hex, two digits per byte, the form handed to the script.
std::string hex(const uint8_t* p, int32_t n) {
  std::string s;
  char b[3];
  for (int32_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  // Reads two characters at a time; a trailing odd character is ignored.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs the script over the commands; one output block per command.
std::vector<std::string> run_script(const std::vector<std::string>& commands) {
  // Commands reach the script through a temporary file on its standard input. mkstemp replaces the
  // Xs and creates the file, and if that fails an empty list is returned.
  char path[] = "/tmp/stun_verify_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  std::string input;
  for (const std::string& c : commands) input += c + "\n";
  bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::vector<std::string> blocks;
  if (written) {
    // stderr is merged into the output, so script errors show up in the blocks the tests print on
    // failure.
    std::string cmd = "python3 " + kScript + " < " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
      std::string block;
      char buf[512];
      while (fgets(buf, sizeof(buf), p)) {
        // Lines are gathered until a --end-- line closes the current command's block; text after
        // the last marker is discarded.
        if (std::string(buf) == "--end--\n") {
          blocks.push_back(block);
          block.clear();
        } else {
          block += buf;
        }
      }
      pclose(p);
    }
  }
  unlink(path);
  // After a run, the list is padded or cut to one block per command, so a script that printed too
  // few markers yields empty strings.
  blocks.resize(commands.size());
  return blocks;
}

std::string run_script(const std::string& command) { return run_script(std::vector<std::string>{command})[0]; }

// Keeps only the first line, which the tests decode as hex or check for a FAILED prefix.
std::string trimmed(const std::string& s) { return s.substr(0, s.find('\n')); }

// The expected USERNAME of our request, ABCD:wxyz, puts the remote fragment first, and the
// script's requests to us use wxyz:ABCD.
void set_credentials(ZephRtcSession* s) {
  snprintf(s->local_ice_ufrag, sizeof(s->local_ice_ufrag), "wxyz");
  snprintf(s->local_ice_pwd, sizeof(s->local_ice_pwd), "localpassword0123456789abcdefghi");
  snprintf(s->remote_ice_ufrag, sizeof(s->remote_ice_ufrag), "ABCD");
  snprintf(s->remote_ice_pwd, sizeof(s->remote_ice_pwd), "remotepassword123456789abcdefghi");
}

}  // namespace

// Every message we write: length = datagram - 20, FINGERPRINT and
// MESSAGE-INTEGRITY verified independently.
TEST(StunTool, WrittenMessagesVerifyIndependently) {
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  set_credentials(f.session);
  ASSERT_EQ(zeph_stun_build_request(f.session), 0);
  // Our request is checked with the remote password, the key it is sealed with. The expectations
  // read a type line, one type=hex line per attribute, and an ok line.
  std::string out = run_script("check " + hex(f.session->binding_request, f.session->binding_request_length) + " " +
                               f.session->remote_ice_pwd);
  EXPECT_NE(out.find("type=0001\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0006=414243443a7778797a\n"), std::string::npos) << out;  // "ABCD:wxyz"
  EXPECT_NE(out.find("0024=7fffffff\n"), std::string::npos) << out;
  // An empty value: USE-CANDIDATE carries nothing.
  EXPECT_NE(out.find("0025=\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nok\n"), std::string::npos) << out;

  // The response as the controlled side sends it, through the transport hooks.
  static std::vector<uint8_t> sent;
  ZephSessionTransport t{};
  t.send = [](ZephRtcSession*, const uint8_t* d, int32_t n) {
    sent.assign(d, d + n);
    return 0;
  };
  // The fixed peer address the response's XOR-MAPPED-ADDRESS must report.
  t.peer = [](ZephRtcSession*, uint32_t* ip, uint16_t* port) {
    *ip = 0xC0000207;  // 192.0.2.7
    *port = 40000;
    return 0;
  };
  zeph_rtc_set_transport(&t);
  ZephStunRequest request;
  memset(&request, 0, sizeof(request));
  memcpy(request.transaction_id, "abcdefghijkl", 12);
  EXPECT_EQ(zeph_stun_send_response(&request, f.session), 0);
  // The hooks are cleared at once, so this test's lambdas are not used after it.
  zeph_rtc_set_transport(nullptr);
  ASSERT_FALSE(sent.empty());
  // Our response is checked with the local password, the key our side answers with.
  out = run_script("check " + hex(sent.data(), static_cast<int32_t>(sent.size())) + " " + f.session->local_ice_pwd);
  EXPECT_NE(out.find("type=0101\n"), std::string::npos) << out;
  // XOR-MAPPED-ADDRESS: 0x00, IPv4, 40000 ^ 0x2112, 192.0.2.7 ^ 0x2112A442
  EXPECT_NE(out.find("0020=0001bd52e112a645\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nok\n"), std::string::npos) << out;
  // The response echoes the transaction id of the request it answers.
  EXPECT_EQ(memcmp(sent.data() + 8, "abcdefghijkl", 12), 0);
}

// Messages written by the independent side are accepted by our checks.
TEST(StunTool, IndependentMessagesAreAccepted) {
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  set_credentials(f.session);
  std::string req = run_script("request wxyz:ABCD " + std::string(f.session->local_ice_pwd) + " tid456789012");
  // rfind with position 0 matches only a FAILED prefix.
  ASSERT_EQ(req.rfind("FAILED", 0), std::string::npos) << req;
  std::vector<uint8_t> bytes = unhex(trimmed(req));
  ZephStunRequest decoded;
  ASSERT_EQ(zeph_stun_decode_request(f.session, bytes.data(), static_cast<int32_t>(bytes.size()), &decoded), 0);
  EXPECT_EQ(decoded.message_type, 0x0001);
  // The decoder splits USERNAME at the colon: our fragment first, the remote one second.
  EXPECT_STREQ(decoded.local_ufrag, "wxyz");
  EXPECT_STREQ(decoded.remote_ufrag, "ABCD");
  EXPECT_STREQ(decoded.username, "wxyz:ABCD");
  EXPECT_EQ(decoded.use_candidate, 1);
  EXPECT_EQ(decoded.ice_controlling, 1);
  EXPECT_EQ(decoded.ice_controlled, 0);
  EXPECT_EQ(memcmp(decoded.transaction_id, "tid456789012", 12), 0);

  ASSERT_EQ(zeph_stun_build_request(f.session), 0);
  // Bytes 8 to 19 of our stored request are its transaction id, which the script's response must
  // carry.
  std::string tid(reinterpret_cast<const char*>(f.session->binding_request + 8), 12);
  std::string resp = run_script("response " + std::string(f.session->remote_ice_pwd) + " " + tid);
  bytes = unhex(trimmed(resp));
  // The response is sealed with the remote password, the key our response check uses.
  EXPECT_EQ(zeph_stun_check_response(f.session, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
}

// Each rejected message gives 5008 with its own message.
TEST(StunChecks, FailuresGive5008WithTheirMessage) {
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  set_credentials(f.session);
  ASSERT_EQ(zeph_stun_build_request(f.session), 0);
  std::string tid(reinterpret_cast<const char*>(f.session->binding_request + 8), 12);
  const std::string lpwd = f.session->local_ice_pwd, rpwd = f.session->remote_ice_pwd;
  // One script run makes all six messages. They are a good request and response, then a request
  // from another user and a request with the wrong key. Last come a response to another
  // transaction id and a response with the wrong key.
  std::vector<std::string> made = run_script({"request wxyz:ABCD " + lpwd + " " + tid, "response " + rpwd + " " + tid,
                                              "request zzzz:ABCD " + lpwd + " " + tid,
                                              "request wxyz:ABCD wrongpassword " + tid,
                                              "response " + rpwd + " 000000000000", "response wrongpassword " + tid});
  std::vector<uint8_t> good_req = unhex(trimmed(made[0])), good_resp = unhex(trimmed(made[1]));
  ASSERT_GT(good_req.size(), 20u);
  // Guards that the script produced real messages, so the good cases at the end test something.
  ASSERT_GT(good_resp.size(), 20u);

  // One byte short of the 20-byte header.
  std::vector<uint8_t> short_one(19, 0);
  // Length field 8, 12 attribute bytes.
  std::vector<uint8_t> long_body = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                    12, 0x00, 0x24, 0x00, 0x04, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x25, 0x00, 0x00};
  // One attribute claiming 16 bytes with 4 present.
  std::vector<uint8_t> overrun = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                  12, 0x00, 0x06, 0x00, 0x10, 'a', 'b', 'c', 'd'};
  std::vector<uint8_t> other_user = unhex(trimmed(made[2])), wrong_key = unhex(trimmed(made[3]));
  std::vector<uint8_t> other_tid = unhex(trimmed(made[4])), wrong_resp_key = unhex(trimmed(made[5]));
  // A success response header with our transaction id and zero length, so it has no attributes and
  // no integrity.
  std::vector<uint8_t> bare = {0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
  bare.insert(bare.end(), tid.begin(), tid.end());

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool request;  // decode as a request, else check as a response
    const char* message;
  } cases[] = {
      {"19 bytes", short_one, true, "ERROR_RTC_STUN invalid stun packet, size=19"},
      {"length field below datagram", long_body, true, "ERROR_RTC_STUN invalid stun packet, message_len=8, nb_buf=32"},
      {"attribute beyond the end", overrun, false, "Zeph Error(5008): invalid stun packet"},
      {"other user fragment", other_user, true, "ERROR_RTC_STUN invalid username=zzzz:ABCD"},
      {"integrity with another key", wrong_key, true, "ERROR_RTC_STUN message integrity check failed"},
      {"response to another request", other_tid, false, "ERROR_RTC_STUN transaction id mismatch"},
      {"response with another key", wrong_resp_key, false, "ERROR_RTC_STUN message integrity check failed"},
      {"response without integrity", bare, false, "ERROR_RTC_STUN no message integrity"},
      {"a request is no response", good_req, false, "ERROR_RTC_STUN not a binding success response, type=0x0001"},
  };
  // Each case must return 5008 and log both the generic prefix and its own text. A fresh
  // LogCapture per case keeps earlier cases' lines out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ZephStunRequest r;
    int32_t rc = c.request ? zeph_stun_decode_request(f.session, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &r)
                           : zeph_stun_check_response(f.session, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(rc, 5008);
    EXPECT_TRUE(log.contains("Zeph Error(5008): ")) << log.all();
    EXPECT_TRUE(log.contains(c.message)) << log.all();
  }
  // The good ones pass, so the failures above are about what each case changed.
  ZephStunRequest r;
  EXPECT_EQ(zeph_stun_decode_request(f.session, good_req.data(), static_cast<int32_t>(good_req.size()), &r), 0);
  EXPECT_EQ(zeph_stun_check_response(f.session, good_resp.data(), static_cast<int32_t>(good_resp.size())), 0);
}
