/*
 * Drives one cast from options to exit code. The receiver's description URL comes from --url, from
 * a decoded projection code, or from the first SSDP answer. The UPnP control point is then started
 * and the renderer described, and the media source is opened. The signaling server starts before
 * pairing and SetAVTransportURI, so the receiver's offer finds a listener. The run waits for the
 * receiver to connect back, then sends media items at their due times. However it ends after
 * SetAVTransportURI, it sends Stop, collects feedback and prints counts; failures print one line
 * to standard error and give exit code 1.
 */
#include "tools/sender/sender_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "rtc/rtc_handle.h"
#include "tools/sender/cast_session.h"
#include "tools/sender/file_source.h"
#include "tools/sender/live_source.h"
#include "tools/sender/projection_decode.h"
#include "tools/sender/renderer_control.h"
#include "tools/sender/signaling_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the receiver has to connect back after SetAVTransportURI.
constexpr int32_t kConnectBackSeconds = 20;

// Returns the exit code itself so callers can write return fail(...).
int32_t fail(const std::string& message) {
  fprintf(stderr, "lumivane-send: %s\n", message.c_str());
  return 1;
}

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Waits until `until` in short slices, so that an interrupt is seen at once.
// False when interrupted.
bool wait_until(Clock::time_point until, const std::atomic<bool>* interrupted) {
  // Sleeps in slices of at most 20 ms: a due time 1 s away takes about 50 sleeps, and an interrupt
  // is noticed within a slice. A null flag only waits; the last check catches an interrupt raised
  // during the final slice.
  while (Clock::now() < until) {
    if (interrupted && interrupted->load()) return false;
    const auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return !(interrupted && interrupted->load());
}

// Prints a tab-separated name and URL only for answers whose description parses, so devices that
// are not renderers with both services neither show nor count. Exit 0 needs at least one shown.
int32_t list_receivers(RendererControl* control, int32_t seconds) {
  std::vector<std::string> found = control->search(seconds);
  int32_t shown = 0;
  for (const std::string& location : found) {
    RendererInfo r;
    std::string error;
    if (!control->describe(location, &r, &error)) continue;
    printf("%s\t%s\n", r.friendly_name.c_str(), r.location.c_str());
    ++shown;
  }
  fflush(stdout);
  return shown > 0 ? 0 : fail("no receiver found on the network");
}

}  // namespace

// Connecting a UDP socket sends nothing; it only makes the kernel choose a route and a local
// address, which getsockname reads back. The result is empty when the host is not dotted IPv4,
// when there is no route, or when no socket opens. The socket is closed on every path.
std::string local_address_towards(const std::string& host, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::string out;
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    sockaddr_in mine{};
    socklen_t len = sizeof(mine);
    char text[INET_ADDRSTRLEN] = {0};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) == 0 &&
        inet_ntop(AF_INET, &mine.sin_addr, text, sizeof(text))) {
      out = text;
    }
  }
  close(fd);
  return out;
}

std::string cast_uri(const std::string& address, int32_t port) {
  return port == 1985 ? address : address + ":" + std::to_string(port);
}

int32_t sender_run(const SenderOptions& o, const std::atomic<bool>* interrupted) {
  if (o.help) {
    fputs(sender_usage(), stdout);
    return 0;
  }
  if (o.version) {
    printf("lumivane-send %s\n", LUMIVANE_VERSION);
    return 0;
  }
  std::string error;
  std::string location = o.url;
  // The decoded host and port build the description URL just as if it had been given with --url.
  if (!o.code.empty()) {
    std::string host;
    uint16_t port = 0;
    if (projection_code_decode(o.code, &host, &port) != 0) return fail("not a projection code: " + o.code);
    location = "http://" + host + ":" + std::to_string(port) + "/description.xml";
  }
  // With a known receiver, UPnP runs on the address that reaches it.
  std::string upnp_address = o.address;
  // With no location, upnp_address stays empty and start() picks the address from the interface
  // name instead.
  if (upnp_address.empty() && !location.empty()) {
    std::string host;
    uint16_t port = 0;
    if (!parse_http_ipv4_url(location, &host, &port)) return fail("not a description URL: " + location);
    upnp_address = local_address_towards(host, port);
    if (upnp_address.empty()) return fail("no local address reaches the receiver at " + host);
  }
  RendererControl control;
  if (!control.start(o.interface_name, upnp_address, &error)) return fail(error);
  if (o.list) return list_receivers(&control, o.search_seconds);
  // No receiver was chosen, so the first description URL answered is used; describe below refuses
  // it when it is not a renderer with both services.
  if (location.empty()) {
    std::vector<std::string> found = control.search(o.search_seconds);
    if (found.empty()) return fail("no receiver found on the network");
    location = found.front();
  }
  RendererInfo renderer;
  if (!control.describe(location, &renderer, &error)) return fail(error);

  // Recomputed towards the described host and port, which for a discovered receiver were not known
  // when UPnP started.
  std::string address = o.address;
  if (address.empty()) address = local_address_towards(renderer.host, renderer.port);
  if (address.empty()) return fail("no local address reaches the receiver at " + renderer.host);

  std::unique_ptr<MediaSource> source;
  if (o.file.empty()) {
    std::unique_ptr<LiveSource> live(new LiveSource());
    if (!live->open(o.width, o.height, o.fps, o.key_frames_on_request, &error, o.codec, o.bit_depth)) {
      return fail(error);
    }
    live->set_stamp(o.stamp);
    live->rotate_every(o.rotate_at);
    source = std::move(live);
  } else {
    std::unique_ptr<FileSource> file(new FileSource());
    if (!file->open(o.file, &error)) return fail(error);
    // Only an explicit --codec is compared, so without it a file of either codec is accepted.
    if (o.codec_given && file->video_codec() != o.codec) {
      return fail("the video of " + o.file + " is " + (file->video_codec() == 1 ? "H.265" : "H.264") +
                  ": a file is sent in its own codec");
    }
    source = std::move(file);
  }

  // Before the receiver is asked, so that its offer gets a quick answer.
  zeph_rtc_prepare();
  CastSession cast(address, o.port, source.get());
  cast.set_retransmit(o.retransmit);
  cast.set_allowed_peer(renderer.host);
  SignalingServer server;
  // Must listen before SetAVTransportURI, because that request makes the receiver post its offer
  // here; the handler then runs on the server's thread. server is declared after cast, so on every
  // early return its destructor stops that thread before cast is destroyed.
  if (!server.start(
          o.port,
          [&cast](const std::string& peer, const std::string& path, const std::string& body) {
            return cast.on_offer(peer, path, body);
          },
          &error)) {
    return fail(error);
  }

  std::string token;
  if (!control.pair(renderer, &token, &error)) return fail(error);
  printf("paired with \"%s\" at %s\n", renderer.friendly_name.c_str(), renderer.location.c_str());
  fflush(stdout);

  // Taken before SetAVTransportURI, so the connect delay, the first-picture delay and --duration
  // all count from that request.
  const Clock::time_point started = Clock::now();
  const std::string uri = cast_uri(address, o.port);
  if (!control.set_transport_uri(renderer, uri, &error)) {
    server.stop();
    return fail(error);
  }
  printf("asked the receiver to connect to %s\n", uri.c_str());
  fflush(stdout);

  // A duration of 0 means no deadline; for example, 2.5 gives started plus 2,500,000 µs.
  const Clock::time_point deadline =
      o.duration > 0 ? started + std::chrono::microseconds(static_cast<int64_t>(o.duration * 1e6))
                     : Clock::time_point::max();
  int32_t result = 0;
  // The receiver connects back: wait for the keys.
  const Clock::time_point connect_by = started + std::chrono::seconds(kConnectBackSeconds);
  // Polls every 10 ms. An interrupt or the deadline leaves with result 0; after 20 s without a
  // connection, the result is 1 and the message gives the count of offers received.
  while (!cast.ready()) {
    if ((interrupted && interrupted->load()) || Clock::now() >= deadline) break;
    if (Clock::now() >= connect_by) {
      result = fail("the receiver did not connect back within " + std::to_string(kConnectBackSeconds) +
                    " s (offers received: " + std::to_string(cast.offers()) + ")");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Media is sent only once connected; an interrupt or deadline before then goes straight to Stop.
  if (result == 0 && cast.ready()) {
    printf("connected after %lld ms\n", static_cast<long long>(ms_since(started)));
    fflush(stdout);
    const Clock::time_point media_start = Clock::now();
    bool first_video = true;
    MediaItem item;
    // Each item's due_us is an offset from media_start, so pacing follows the source's own
    // timeline. An item due at or after the deadline ends the cast without a wait. When next fails
    // with an empty error, the source has simply ended and the result is unchanged.
    for (;;) {
      if (!source->next(&item, &error)) {
        if (!error.empty()) result = fail(error);
        break;
      }
      const Clock::time_point due = media_start + std::chrono::microseconds(item.due_us);
      if (due >= deadline) break;
      if (!wait_until(due, interrupted)) break;
      // Reported once, for the first video item that publish accepts.
      if (cast.publish(item) && item.video && first_video) {
        first_video = false;
        printf("first picture sent %lld ms after SetAVTransportURI\n", static_cast<long long>(ms_since(started)));
        fflush(stdout);
      }
    }
  }

  std::string stop_error;
  // Stop's failure turns an otherwise successful run into exit 1, but an earlier failure's message
  // and code stand.
  if (!control.stop_cast(renderer, &stop_error)) {
    fprintf(stderr, "lumivane-send: %s\n", stop_error.c_str());
    if (result == 0) result = 1;
  }
  // What the receiver told us, taken before the session goes.
  const CastFeedback fb = cast.feedback();
  cast.close();
  server.stop();
  printf("sent %lld video frames and %lld audio frames (%lld key frame requests)\n",
         static_cast<long long>(cast.video_frames()), static_cast<long long>(cast.audio_frames()),
         static_cast<long long>(cast.key_requests()));
  printf("receiver feedback: %lld PLIs, %lld NACKed packets, %lld transport-wide feedback packets, %lld reports; "
         "last report: fraction lost %u/256, cumulative lost %lld, extended highest sequence %u, jitter %u; "
         "%lld video packets sent\n",
         static_cast<long long>(fb.plis), static_cast<long long>(fb.nacked_packets),
         static_cast<long long>(fb.twcc_feedback), static_cast<long long>(fb.reports), fb.fraction_lost,
         static_cast<long long>(fb.cumulative_lost), fb.highest_sequence, fb.jitter,
         static_cast<long long>(fb.video_packets));
  fflush(stdout);
  return result;
}
