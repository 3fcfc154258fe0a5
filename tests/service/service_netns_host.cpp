// Runs the renderer service inside a network namespace for the start/stop
// suite: starts it, reports what it made as "@key=value" lines, checks that
// the device serves its description, stops it and reports what is left.
// Usage: service_netns_host <device name> <working directory> <web root>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "service/net_facts.h"
#include "service/orva_service.h"
#include "service/projection_code.h"
#include "service/service_settings.h"
#include "service/service_state.h"
#include "service/web_root.h"

namespace {

int connect_to(const char* ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string http_get(const char* ip, int port, const char* path) {
  int fd = connect_to(ip, port);
  if (fd < 0) return "";
  std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + ip + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, which would kill the helper before it
  // reports.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Reading stops when the peer closes, when recv fails, or after five seconds with no data.
  while (poll(&p, 1, 5000) == 1) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks bad usage or a working directory that cannot be entered; the parent then
  // sees a non-zero status and no @ lines.
  if (argc != 4 || chdir(argv[2]) != 0) return 2;
  ORVASetWebRoot(argv[3]);
  const std::string root = std::string(argv[3]) + "/";
  // Line buffering flushes each @ line as soon as it is printed, so the lines keep their order
  // relative to the service's own stdout output in the parent's capture.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ORVAServiceSettings settings;
  ORVAServiceSettingsDefaults(&settings);
  // Environment values override the defaults. This is how the parent points the cloud host at a
  // name that cannot be resolved.
  ORVAServiceSettingsFromEnvironment(&settings);
  ORVASetServiceSettings(&settings);

  int rc = ORVAStartService(settings.appId, argv[1]);
  const OrvaServiceState& s = orva_service_state();
  char code[16] = "";
  ORVAGetProjectionCode(code, sizeof(code));
  char net[64] = "";
  getNetName(net, sizeof(net));
  // The presentation page is named from the first five characters of the token plus .html. The
  // parent checks that the page exists after start and is gone after stop.
  const std::string page_name = std::string(s.token).substr(0, 5) + ".html";
  const std::string page = root + page_name;
  printf("@rc=%d\n@ip=%s\n@port=%u\n@token=%s\n@code=%s\n@net=%s\n@appid=%s\n", rc, s.localIp, s.serverPort,
         s.token, code, net, settings.appId);
  printf("@page=%d\n@description=%d\n@qrcode=%d\n", exists(page) ? 1 : 0, exists(root + "description.xml") ? 1 : 0,
         exists(root + "qrcode.png") ? 1 : 0);
  if (rc == 0) {
    // served=1 requires both a 200 status and a friendlyName element that begins with the device
    // name passed on the command line.
    std::string description = http_get(s.localIp, s.serverPort, "/description.xml");
    printf("@served=%d\n", description.find(" 200 ") != std::string::npos &&
                                   description.find(std::string("<friendlyName>") + argv[1]) != std::string::npos
                               ? 1
                               : 0);
    std::string presentation = http_get(s.localIp, s.serverPort, ("/" + page_name).c_str());
    printf("@page_served=%d\n", presentation.find("REFRESH") != std::string::npos ? 1 : 0);
  }
  // Address and port are copied before stop, so the after-stop connect uses the running service's
  // values whatever stop does to the shared state.
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", s.localIp);
  int port = s.serverPort;
  ORVAStopService();
  printf("@page_after_stop=%d\n@description_after_stop=%d\n", exists(page) ? 1 : 0,
         exists(root + "description.xml") ? 1 : 0);
  // A port of 0 means the service never got one, so no connect is tried and listening_after_stop
  // reports 0.
  int fd = port ? connect_to(ip, port) : -1;
  printf("@listening_after_stop=%d\n", fd >= 0 ? 1 : 0);
  if (fd >= 0) close(fd);
  return 0;
}
