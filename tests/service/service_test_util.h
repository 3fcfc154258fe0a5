// Small fixtures shared by the service suites: capture of the service's
// diagnostic lines, a scratch directory that becomes the working directory
// (the service writes into ./web), and a fake /sys + /proc tree.
#pragma once

#include <gtest/gtest.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net_adapters.h"
#include "service/service_log.h"

// Collects every service diagnostic line into one string for the object's lifetime. The destructor
// clears the sink outright, so nested captures are not restored.
class PrintCapture {
 public:
  PrintCapture() { orva_print_set_sink(&PrintCapture::sink, this); }
  ~PrintCapture() { orva_print_set_sink(nullptr, nullptr); }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool contains(const std::string& s) { return text().find(s) != std::string::npos; }

 private:
  // Runs on whichever thread prints, and the mutex guards text_ against concurrent text() calls. A
  // newline is appended after each line, which is why expected texts end in \n.
  static void sink(const char* text, void* user) {
    auto* self = static_cast<PrintCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += text;
    self->text_ += '\n';
  }
  std::mutex mutex_;
  std::string text_;
};

// mkdtemp fills in the XXXXXX in place; if it fails and returns null, an empty path is returned
// instead.
inline std::string make_scratch_dir() {
  char pattern[] = "/tmp/lumivane-service-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

inline void remove_tree(const std::string& dir) {
  // The prefix check limits deletion to scratch directories, so an empty or unrelated path deletes
  // nothing.
  if (dir.rfind("/tmp/lumivane-", 0) != 0) return;  // only what make_scratch_dir made
  // FTW_DEPTH visits children before their directory, so each directory is already empty when it
  // is removed. FTW_PHYS removes the fake /sys symlinks themselves instead of following them. The
  // walk stops at the first failed remove.
  nftw(dir.c_str(),
       [](const char* path, const struct stat*, int, struct FTW*) { return remove(path) == 0 ? 0 : -1; }, 16,
       FTW_DEPTH | FTW_PHYS);
}

inline void make_dirs(const std::string& dir) {
  // Creates each prefix that ends before a slash, then the full path. For "/a/b/c" this gives "/",
  // "/a", "/a/b" and finally "/a/b/c". mkdir errors, such as a directory already existing, are
  // ignored.
  for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) {
    mkdir(dir.substr(0, at).c_str(), 0755);
  }
  mkdir(dir.c_str(), 0755);
}

inline void write_file(const std::string& path, const std::string& content) {
  // Parent folders are created first; the path must contain a slash.
  make_dirs(path.substr(0, path.rfind('/')));
  std::ofstream f(path, std::ios::binary);
  f << content;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A scratch directory with web/ inside, made the working directory for the
// life of the object.
class ScratchCwd {
 public:
  // If getcwd fails, the destructor returns to "/". Setup failures only mark the test as failed,
  // and construction still completes.
  ScratchCwd() : dir_(make_scratch_dir()) {
    char here[4096];
    old_ = getcwd(here, sizeof(here)) ? here : "/";
    mkdir((dir_ + "/web").c_str(), 0755);
    if (chdir(dir_.c_str()) != 0) ADD_FAILURE() << "chdir " << dir_;
  }
  // The old directory is restored before deletion, so the tree is never removed while it is the
  // working directory.
  ~ScratchCwd() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    remove_tree(dir_);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_;
};

// A fake root with /sys/class/net entries (symlinks into a device tree, as
// the kernel lays them out) and /proc/net/route; interface addresses and
// Wi-Fi names are served from tables of the object.
class FakeNetTree {
 public:
  struct Adapter {
    std::string name;
    int index;
    int arphrd;             // 1 Ethernet/Wi-Fi, 772 loopback, 65534 tunnel
    std::string devicePath; // below /sys/devices, e.g. "pci0000:00/0000:00:1f.6"
    std::string mac;
    std::string operstate;  // "up", "down", "dormant"
    bool wireless = false;
    std::string ipv4;
    std::string ssid;
  };

  FakeNetTree() : root_(make_scratch_dir()) {}
  // Uninstalling first means process code stops reading this tree before its files are deleted.
  ~FakeNetTree() {
    zeph_net_set_system(nullptr);
    remove_tree(root_);
  }

  void add(const Adapter& a) {
    // The files live under /sys/devices, and /sys/class/net gets a relative symlink to them, so a
    // reader going through class/net reaches the device files.
    std::string dev = root_ + "/sys/devices/" + a.devicePath + "/net/" + a.name;
    write_file(dev + "/type", std::to_string(a.arphrd) + "\n");
    write_file(dev + "/ifindex", std::to_string(a.index) + "\n");
    write_file(dev + "/address", a.mac + "\n");
    write_file(dev + "/operstate", a.operstate + "\n");
    // Flags start at 0x1002, add 0x1 unless operstate is "down", and add 0x8 for type 772. They
    // are written in hex, so an up Ethernet adapter gives "0x1003".
    unsigned flags = 0x1002 | (a.operstate == "down" ? 0 : 0x1) | (a.arphrd == 772 ? 0x8 : 0);
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%x\n", flags);
    write_file(dev + "/flags", hex);
    write_file(dev + "/uevent", "INTERFACE=" + a.name + "\nIFINDEX=" + std::to_string(a.index) + "\n");
    if (a.wireless) mkdir((dev + "/wireless").c_str(), 0755);
    std::string cls = root_ + "/sys/class/net";
    make_dirs(cls);
    std::string target = "../../devices/" + a.devicePath + "/net/" + a.name;
    // If the symlink fails, the ASSERT returns from add, so the adapter is not recorded in
    // adapters_ and list_ipv4 never reports it.
    ASSERT_EQ(symlink(target.c_str(), (cls + "/" + a.name).c_str()), 0);
    adapters_.push_back(a);
  }

  void set_operstate(const std::string& name, const std::string& state) {
    for (const Adapter& a : adapters_) {
      // Only the operstate file is rewritten; the flags file keeps the value computed in add.
      if (a.name == name) write_file(root_ + "/sys/devices/" + a.devicePath + "/net/" + name + "/operstate", state + "\n");
    }
  }

  // Lines after the header, e.g. "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0".
  void set_routes(const std::vector<std::string>& lines) {
    // The header line is written here, so callers pass only the route entries.
    std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const std::string& l : lines) text += l + "\n";
    write_file(root_ + "/proc/net/route", text);
  }

  // Makes the process read this tree.
  void install() {
    // root points into root_ and user points at this, so the tree must stay alive while installed;
    // the destructor uninstalls it.
    ZephNetSystem sys;
    sys.root = root_.c_str();
    sys.user = this;
    sys.listIpv4 = &FakeNetTree::list_ipv4;
    sys.querySsid = &FakeNetTree::query_ssid;
    zeph_net_set_system(&sys);
  }

  const std::string& root() const { return root_; }

 private:
  // Lists only adapters that have an IPv4 address, in the order they were added, and always
  // reports success.
  static int32_t list_ipv4(void* user, std::vector<ZephNetIfAddress>* out) {
    for (const Adapter& a : static_cast<FakeNetTree*>(user)->adapters_) {
      if (a.ipv4.empty()) continue;
      ZephNetIfAddress addr;
      snprintf(addr.name, sizeof(addr.name), "%s", a.name.c_str());
      snprintf(addr.ipv4, sizeof(addr.ipv4), "%s", a.ipv4.c_str());
      out->push_back(addr);
    }
    return 0;
  }
  // An unknown interface name gives -1 and leaves ssid untouched; a known adapter without an SSID
  // yields an empty string.
  static int32_t query_ssid(void* user, const char* ifname, char* ssid, int32_t size) {
    for (const Adapter& a : static_cast<FakeNetTree*>(user)->adapters_) {
      if (a.name == ifname) {
        snprintf(ssid, static_cast<size_t>(size), "%s", a.ssid.c_str());
        return 0;
      }
    }
    return -1;
  }

  std::string root_;
  std::vector<Adapter> adapters_;
};
