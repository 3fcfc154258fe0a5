// Shared by the in-process device suites: a recording action callback, the
// device's own description loaded into the service table, and control
// requests built with ixml and run through the dispatcher.
#pragma once

#include <upnp.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct RecordedCall {
  int code = 0;
  std::vector<std::pair<std::string, std::string>> pairs;  // ints as decimal text
  std::string value(const std::string& name) const;
};

// Records every callback; the answer of code 24 is set by the test.
class CallbackRecorder {
 public:
  static CallbackRecorder& instance();
  void reset(const char* generalAnswer = nullptr);
  std::vector<RecordedCall> calls();
  // The callback installed with ORVASetActionCallback.
  static const char* callback(int code, int count, ...);

 private:
  std::mutex lock_;
  std::vector<RecordedCall> calls_;
  const char* answer_ = nullptr;
};

struct ActionOutcome {
  int errCode = -1;
  std::string errStr;
  bool hasAnswer = false;
  std::string answerName;               // local name of the answer element
  std::map<std::string, std::string> values;  // answer arguments
};

// Fills the service table from a description built for this process's UUID
// and sets the token.
void LoadDeviceTable(const char* friendlyName = "Lumivane");

// Service ids as the description names them.
extern const char* const kServiceId[4];
std::string DeviceUdn();
std::string DeviceToken();

// Runs one control request from callerIp through the dispatcher.
ActionOutcome RunAction(int service, const std::string& action,
                        const std::vector<std::pair<std::string, std::string>>& args,
                        const std::string& callerIp, const std::string& serviceId = "");
