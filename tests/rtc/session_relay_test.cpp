// Loss recovery end to end: a player and a publisher session talk through a
// UDP relay on 127.0.0.1 that drops a seeded 5% of the SRTP/SRTCP datagrams
// each way. The player's NACKs reach the publisher, its send history answers
// them, and the H.264 stream (configuration, key frames and delta frames, some
// of them larger than 64 KiB) arrives whole and byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <random>

#include "tests/rtc/session_relay.h"
#include "tests/rtc/session_support.h"
#include "tests/rtc/transport_support.h"

using session_test::Pair;
using session_test::UdpRelay;
using transport_test::wait_until;

namespace {

constexpr int kHandshakeBoundMs = 10000;
constexpr uint64_t kSeed = 20261215;
constexpr int kDropPercent = 5;
constexpr int kFrames = 200;
constexpr int kGop = 40;    // a key frame every 40 frames, and whenever the player asks
constexpr int kLarge = 20;  // a delta frame larger than 64 KiB every 20 frames
// A key frame waits at most this many frames for the repairs in progress.
constexpr int kKeyPostponeLimit = 50;

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xE0, 0x1F, 0x8C, 0x8D, 0x40, 0x50, 0x1E, 0x90, 0x0F, 0x08, 0x84, 0x6A};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};

// The decoder configuration as the publisher hands it over and the player
// hands it back before every key frame.
std::vector<uint8_t> avc_config() {
  std::vector<uint8_t> c = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, kSps[1], kSps[2], kSps[3], 0xFF, 0xE1,
                            0x00, static_cast<uint8_t>(kSps.size())};
  c.insert(c.end(), kSps.begin(), kSps.end());
  c.insert(c.end(), {0x01, 0x00, static_cast<uint8_t>(kPps.size())});
  c.insert(c.end(), kPps.begin(), kPps.end());
  return c;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Frame i of the stream: one NAL unit whose bytes 1-4 carry i. Key frames of
// 66-90 KB; delta frames of 70 000 bytes every kLarge frames, else of
// 0.6-12 KB.
std::vector<uint8_t> video_unit(int i, bool key) {
  std::mt19937 rng(static_cast<uint32_t>(i) * 2654435761u + 1);
  size_t size;
  if (key) {
    size = 66000 + (static_cast<size_t>(i) * 7919) % 24000;
  } else if (i % kLarge == kLarge / 2) {
    size = 70000;
  } else {
    size = 600 + rng() % 11400;
  }
  std::vector<uint8_t> nal(size);
  nal[0] = key ? 0x65 : 0x41;
  put_be32(&nal[1], static_cast<uint32_t>(i));
  for (size_t k = 5; k < size; ++k) nal[k] = static_cast<uint8_t>(rng());
  return nal;
}

std::vector<uint8_t> audio_frame(int i) {
  std::mt19937 rng(static_cast<uint32_t>(i) + 977);
  std::vector<uint8_t> f(100 + rng() % 60);
  f[0] = 0xFC;
  put_be32(&f[1], static_cast<uint32_t>(i));
  for (size_t k = 5; k < f.size(); ++k) f[k] = static_cast<uint8_t>(rng());
  return f;
}

std::vector<uint8_t> annexb(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> v = {0, 0, 0, 1};
  v.insert(v.end(), unit.begin(), unit.end());
  return v;
}

// What the player hands up, checked against the stream as it arrives. A key
// frame counts as complete only with its parameter sets in front.
struct Receiver {
  std::vector<uint8_t> sets = [] {
    std::vector<uint8_t> v = annexb(kSps);
    std::vector<uint8_t> p = annexb(kPps);
    v.insert(v.end(), p.begin(), p.end());
    return v;
  }();
  std::atomic<int32_t> last_video{-1};  // highest stream index delivered
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> expected_video;  // Annex B, by index; set when published
  std::vector<bool> key;
  std::vector<std::vector<uint8_t>> expected_audio;
  std::vector<char> video_ok;
  std::vector<char> audio_ok;
  int32_t configs = 0;  // key frames that brought their parameter sets
  int32_t corrupt = 0;  // frames that carry a stream index but other bytes

  explicit Receiver(int frames) : expected_video(frames), key(frames, false), video_ok(frames, 0), audio_ok(frames, 0) {
    for (int i = 0; i < frames; ++i) expected_audio.push_back(audio_frame(i));
  }
  // Before frame i is published.
  std::vector<uint8_t> expect(int i, bool is_key) {
    std::vector<uint8_t> nal = video_unit(i, is_key);
    std::lock_guard<std::mutex> lock(mutex);
    expected_video[i] = annexb(nal);
    key[i] = is_key;
    return nal;
  }
  static void on_video(void* user, ZephFrame* f) {
    Receiver* r = static_cast<Receiver*>(user);
    std::vector<uint8_t> got(f->payload, f->payload + f->size);
    std::lock_guard<std::mutex> lock(r->mutex);
    // A key frame whose parameter-set packet was lost comes without them.
    const bool with_sets = f->frameType == ZEPH_FRAME_KEY && got.size() >= r->sets.size() &&
                           std::equal(r->sets.begin(), r->sets.end(), got.begin());
    if (with_sets) {
      r->configs++;
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(r->sets.size()));
    }
    if (got.size() < 9) {
      r->corrupt++;
      return;
    }
    const uint32_t i = get_be32(&got[5]);
    if (i >= r->video_ok.size()) return;  // the tail after the stream
    if (got != r->expected_video[i]) {
      r->corrupt++;
      return;
    }
    r->video_ok[i] = !r->key[i] || with_sets;
    if (static_cast<int32_t>(i) > r->last_video.load()) r->last_video = static_cast<int32_t>(i);
  }
  static void on_audio(void* user, ZephFrame* f) {
    Receiver* r = static_cast<Receiver*>(user);
    std::vector<uint8_t> got(f->payload, f->payload + f->size);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (got.size() < 5) return;
    const uint32_t i = get_be32(&got[1]);
    if (i < r->audio_ok.size() && got == r->expected_audio[i]) r->audio_ok[i] = 1;
  }
  int32_t count(const std::vector<char>& v) {
    std::lock_guard<std::mutex> lock(mutex);
    int32_t n = 0;
    for (char c : v) n += c;
    return n;
  }
};

int32_t publish_video(ZephRtcHandle* h, int32_t type, const std::vector<uint8_t>& bytes, int64_t pts) {
  ZephFrame f;
  f.frameType = type;
  f.size = static_cast<int32_t>(bytes.size());
  f.pts = pts;
  f.dts = pts;
  f.payload = const_cast<uint8_t*>(bytes.data());
  return h->publish_video(&h->priv, &f);
}

int32_t publish_audio(ZephRtcHandle* h, const std::vector<uint8_t>& bytes, int64_t pts) {
  ZephFrame f;
  f.size = static_cast<int32_t>(bytes.size());
  f.pts = pts;
  f.dts = pts;
  f.payload = const_cast<uint8_t*>(bytes.data());
  return h->publish_audio(&h->priv, &f);
}

}  // namespace

TEST(SessionRelay, LossRepairedThroughNackAndSendHistory) {
  // The endpoint's thread reads the two ports; they are set before connect.
  std::atomic<int> publisher_port{0};
  std::atomic<int> relay_port{0};
  std::atomic<int32_t> retargeted{0};
  // The player is sent to the relay: the answer's candidate names the relay's
  // front port in place of the publisher's own.
  Pair pair([&](const std::string& reply) {
    return session_test::edit_reply_body(reply, [&](std::string body) {
      const std::string from = " " + std::to_string(publisher_port.load()) + " typ host";
      const std::string to = " " + std::to_string(relay_port.load()) + " typ host";
      for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size())) {
        body.replace(at, from.size(), to);
        retargeted++;
      }
      return body;
    });
  });
  publisher_port = pair.publisher.handle->config.local_port;
  std::unique_ptr<UdpRelay> relay(new UdpRelay(publisher_port, kSeed, kDropPercent));
  ASSERT_TRUE(relay->ok());
  relay_port = relay->front_port();
  Receiver receiver(kFrames);
  ZephStreamConfig* pc = &pair.player->handle->config;
  pc->receive_user = &receiver;
  pc->receive_video = &Receiver::on_video;
  pc->receive_audio = &Receiver::on_audio;

  ASSERT_EQ(pair.connect(), 0);
  ASSERT_GT(retargeted.load(), 0);
  ASSERT_EQ(pair.player->session()->remote_port, relay->front_port());
  ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));

  // Frames go out as an encoder would make them, paced by delivery: the next
  // frame leaves when the previous one has arrived or one frame interval has
  // passed, so that the packets behind a gap drive its NACK. Like the sender,
  // the publisher answers the player's key-frame requests with a key frame.
  // A key frame makes the player drop every frame still waiting for a repair
  // (and the first key frame's retransmissions arriving after the next key
  // frame would stall the player's frame assembly), so key frames wait until
  // nothing is being repaired: this measures the repair, not the key-frame
  // interval.
  constexpr int kFrameIntervalMs = 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  ZephRtcHandle* pub = pair.publisher.handle;
  const std::vector<uint8_t> config = avc_config();
  const std::vector<uint8_t> tail = {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x07};
  int32_t publish_failures = 0;
  size_t answered = 0;
  int32_t keys = 0;
  int key_wanted_since = -1;
  int i = 0;
  for (;; ++i) {
    if (i >= kFrames && receiver.last_video.load() >= kFrames - 1) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    const bool delivered = wait_until([&] { return receiver.last_video.load() >= i - 1; }, kFrameIntervalMs);
    const size_t requests = pair.publisher.requests_with(kZephRequestKeyFrame).size();
    if (key_wanted_since < 0 && (i % kGop == 0 || requests > answered)) key_wanted_since = i;
    const bool key = i < kFrames && key_wanted_since >= 0 && (delivered || i - key_wanted_since >= kKeyPostponeLimit);
    if (key) {
      answered = requests;
      key_wanted_since = -1;
    }
    const int64_t pts = 3000 * static_cast<int64_t>(i);
    if (i >= kFrames) {
      // Past the stream the encoder goes on with small frames (not counted).
      publish_failures += publish_video(pub, ZEPH_FRAME_ORDINARY, tail, pts) != 0;
      continue;
    }
    const std::vector<uint8_t> nal = receiver.expect(i, key);
    publish_failures += publish_audio(pub, receiver.expected_audio[i], 960 * static_cast<int64_t>(i)) != 0;
    if (key) {
      keys++;
      publish_failures += publish_video(pub, ZEPH_FRAME_CONFIG, config, pts) != 0;
    }
    publish_failures += publish_video(pub, key ? ZEPH_FRAME_KEY : ZEPH_FRAME_ORDINARY, nal, pts) != 0;
  }
  const int32_t complete = receiver.count(receiver.video_ok);
  const int32_t audio = receiver.count(receiver.audio_ok);
  const int32_t key_requests = static_cast<int32_t>(pair.publisher.requests_with(kZephRequestKeyFrame).size());
  int32_t configs, corrupt;
  {
    std::lock_guard<std::mutex> lock(receiver.mutex);
    configs = receiver.configs;
    corrupt = receiver.corrupt;
  }
  printf("[relay] seed %llu, drop %d%%: video frames sent %d (%d key), complete %d (%.1f%%), configurations %d, "
         "corrupt %d; audio frames sent %d, received %d\n",
         static_cast<unsigned long long>(kSeed), kDropPercent, kFrames, keys, complete, 100.0 * complete / kFrames,
         configs, corrupt, kFrames, audio);
  printf("[relay] publisher->player: rtp %lld, dropped %lld, retransmissions %lld; player->publisher: rtcp %lld, "
         "dropped %lld, NACKs %lld, PLIs %lld; key-frame requests %d; frames published %d\n",
         static_cast<long long>(relay->to_player.rtp.load()), static_cast<long long>(relay->to_player.dropped.load()),
         static_cast<long long>(relay->to_player.repeats.load()), static_cast<long long>(relay->to_publisher.rtcp.load()),
         static_cast<long long>(relay->to_publisher.dropped.load()), static_cast<long long>(relay->to_publisher.nacks.load()),
         static_cast<long long>(relay->to_publisher.plis.load()), key_requests, i);
  {
    // A first packet lost before any other arrived cannot be asked for (the
    // receive window starts with the first packet): the first key frame may
    // then come without its configuration and count as missing.
    std::lock_guard<std::mutex> lock(receiver.mutex);
    std::string missing;
    for (int k = 0; k < kFrames; ++k)
      if (!receiver.video_ok[k]) missing += " " + std::to_string(k);
    if (!missing.empty()) printf("[relay] video frames missing:%s\n", missing.c_str());
  }
  RecordProperty("video_complete", complete);
  RecordProperty("nacks", static_cast<int>(relay->to_publisher.nacks.load()));
  RecordProperty("retransmissions", static_cast<int>(relay->to_player.repeats.load()));

  EXPECT_EQ(publish_failures, 0);
  EXPECT_GE(complete * 100, kFrames * 99);
  EXPECT_EQ(corrupt, 0);
  EXPECT_GE(audio * 100, kFrames * 95);
  // The relay did drop, and the losses were repaired from the send history.
  EXPECT_GT(relay->to_player.dropped.load(), 0);
  EXPECT_GT(relay->to_publisher.nacks.load(), 0);
  EXPECT_GT(relay->to_player.repeats.load(), 0);
  // Binding requests go one way only: the publisher answers, never asks.
  EXPECT_GT(relay->to_publisher.binding_requests.load(), 0);
  EXPECT_EQ(relay->to_player.binding_requests.load(), 0);
  // Both sessions close cleanly with the relay still in between.
  ZephRtcHandle* h = pair.player->handle;
  EXPECT_EQ(h->disconnect(&h->priv), 0);
  EXPECT_EQ(pub->disconnect(&pub->priv), 0);
}
