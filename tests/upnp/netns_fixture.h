// Two network namespaces joined by a veth pair (192.168.213.1 and .2, lo up,
// multicast routed to the veth), the device host program running in the first.
// Everything is removed in TearDown, also when a test fails half-way.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class NetnsDeviceTest : public ::testing::Test {
 protected:
  static constexpr const char* kDeviceIp = "192.168.213.1";
  static constexpr const char* kControlIp = "192.168.213.2";

  void SetUp() override;
  void TearDown() override;

  // Runs a python script from tests/upnp in the control point's namespace
  // (arguments: interface, device address, device port) and returns the
  // "key=value" lines it printed after "OBSERVED".
  std::map<std::string, std::string> RunControlPoint(const std::string& script,
                                                     int timeoutSeconds);

  // Host output lines starting with prefix, waiting at most seconds for one.
  std::vector<std::string> HostLines(const std::string& prefix, double seconds = 0);
  bool HostAlive();
  // The device host's process (for its /proc figures) and a line to its
  // standard input (see upnp_test_host.cpp).
  pid_t HostPid() const { return host_; }
  bool SendHost(const std::string& line);
  const std::string& DeviceNamespace() const { return deviceNs_; }
  const std::string& DeviceInterface() const { return deviceIf_; }

  std::string token_, uuid_;
  int port_ = 0;
  std::string controlNs_, controlIf_;

 private:
  void ReadHost();
  bool StopHost();

  std::string deviceNs_, deviceIf_, webDir_;
  bool created_ = false;
  pid_t host_ = -1;
  int hostIn_ = -1, hostOut_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool hostEof_ = false;
};
