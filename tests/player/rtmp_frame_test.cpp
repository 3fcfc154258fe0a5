// How rtmp tags become frames, and reading the tags out of an FLV byte stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/rtmp_flv_reader.h"
#include "player/rtmp_frame.h"
#include "player/rtmp_video_unit.h"

namespace {

struct VideoCase {
  const char* name;
  std::vector<uint8_t> tag;
  bool becomesFrame;
  int32_t frameType;
  int32_t offset;  // where the payload starts in the tag
};

// Video tag: kind, packet type, composition time (3), then length-prefixed NAL units.
std::vector<uint8_t> video_tag(uint8_t kind, uint8_t packet, uint8_t nalHeader) {
  return {kind, packet, 0, 0, 0, 0, 0, 0, 2, nalHeader, 0x9a};
}

TEST(RtmpFrame, VideoTagsByKindPacketTypeAndFirstNalUnit) {
  const std::vector<VideoCase> cases = {
      {"h264 inter, non-key slice", video_tag(0x27, 1, 0x41), true, 0, 5},
      {"h264 inter, first unit SEI", video_tag(0x27, 1, 0x06), false, 0, 0},
      {"h264 inter, first unit IDR", video_tag(0x27, 1, 0x65), false, 0, 0},
      {"h265 inter, TRAIL_R", video_tag(0x2c, 1, 0x02), true, 0, 5},
      {"h265 inter, first unit SEI", video_tag(0x2c, 1, 0x4e), false, 0, 0},
      {"h264 key", video_tag(0x17, 1, 0x65), true, 1, 5},
      {"h265 key", video_tag(0x1c, 1, 0x26), true, 1, 5},
      {"h264 configuration", {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1f}, true, 9, 0},
      {"h265 configuration", {0x1c, 0, 0, 0, 0, 1, 1, 0x60}, true, 9, 0},
      {"inter configuration", {0x27, 0, 0, 0, 0, 1, 0x64}, false, 0, 0},
      {"h264 end of sequence", {0x17, 2, 0, 0, 0}, false, 0, 0},
      {"key without units", {0x17, 1, 0, 0, 0}, false, 0, 0},
      {"inter with a short unit", {0x27, 1, 0, 0, 0, 0, 0}, false, 0, 0},
      {"other codec (VP6)", video_tag(0x14, 1, 0x41), false, 0, 0},
      {"disposable h264", video_tag(0x37, 1, 0x41), false, 0, 0},
      {"one byte", {0x17}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZephFrame frame;
    frame.uid = 7;
    bool made = zeph_rtmp_video_frame(c.tag.data(), static_cast<int32_t>(c.tag.size()), 1234, &frame);
    ASSERT_EQ(made, c.becomesFrame);
    if (!made) continue;
    EXPECT_EQ(frame.frameType, c.frameType);
    EXPECT_EQ(frame.payload, c.tag.data() + c.offset);
    EXPECT_EQ(frame.size, static_cast<int32_t>(c.tag.size()) - c.offset);
    EXPECT_EQ(frame.pts, 1234);
    EXPECT_EQ(frame.dts, 1234);
    EXPECT_EQ(frame.uid, 0);
    EXPECT_EQ(frame.kind, 0);
  }
}

// The rtmp source turns its tags into the units frame assembly delivers:
// the configuration tag only records the parameter sets, which then go in
// front of every key frame, flagged when they changed; lengths become start
// codes.
TEST(RtmpFrame, VideoTagsBecomeAnnexBUnitsWithParameterSetsInBand) {
  auto avc = [](uint8_t spsTail) {
    return std::vector<uint8_t>{0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, spsTail,
                                1,    0, 2, 0x68, 0xCE};
  };
  const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE};
  const std::vector<uint8_t> key = {0x17, 1, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06};
  const std::vector<uint8_t> inter = {0x27, 1, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x9A};
  const std::vector<uint8_t> keyUnits = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06};
  const std::vector<uint8_t> interUnit = {0, 0, 0, 1, 0x41, 0x9A};
  std::vector<uint8_t> withSets = sets;
  withSets.insert(withSets.end(), keyUnits.begin(), keyUnits.end());
  std::vector<uint8_t> turnedSets = sets;
  turnedSets[7] = 0x28;
  turnedSets.insert(turnedSets.end(), keyUnits.begin(), keyUnits.end());

  struct Step {
    std::vector<uint8_t> tag;
    bool unit;
    int32_t frameType;
    int32_t newParameters;
    std::vector<uint8_t> want;
  };
  const std::vector<Step> steps = {
      {inter, true, 0, 0, interUnit},     // before any configuration: as it is
      {avc(0x1F), false, 0, 0, {}},       // recorded only
      {key, true, 1, 1, withSets},        // first key frame: new sets in front
      {inter, true, 0, 0, interUnit},
      {avc(0x1F), false, 0, 0, {}},       // the same configuration again
      {key, true, 1, 0, withSets},        // sets still in front, not new
      {avc(0x28), false, 0, 0, {}},       // another size
      {key, true, 1, 1, turnedSets},
      {{0x17, 0, 0, 0, 0, 1, 0x42}, false, 0, 0, {}},  // a record cut short changes nothing
      {key, true, 1, 0, turnedSets},
  };
  ZephRtmpVideoUnits units;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    ZephFrame frame;
    ASSERT_EQ(zeph_rtmp_video_unit(&units, s.tag.data(), static_cast<int32_t>(s.tag.size()), 40 * i, &frame), s.unit);
    if (!s.unit) continue;
    EXPECT_EQ(frame.frameType, s.frameType);
    EXPECT_EQ(frame.newParameters, s.newParameters);
    EXPECT_EQ(frame.codec, ZEPH_VIDEO_H264);
    EXPECT_EQ(frame.pts, static_cast<int64_t>(40 * i));
    EXPECT_EQ(std::vector<uint8_t>(frame.payload, frame.payload + frame.size), s.want);
  }

  // Given the ring's slot, the unit is written there; one that would not fit
  // goes to the converter's own buffer instead.
  for (size_t room : {turnedSets.size(), turnedSets.size() - 1}) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> slot(room + 8, 0xEE);
    ZephFrame frame;
    ASSERT_TRUE(zeph_rtmp_video_unit(&units, key.data(), static_cast<int32_t>(key.size()), 0, &frame, slot.data(),
                                     static_cast<int32_t>(room)));
    EXPECT_EQ(frame.payload == slot.data(), room == turnedSets.size());
    EXPECT_EQ(std::vector<uint8_t>(frame.payload, frame.payload + frame.size), turnedSets);
    EXPECT_EQ(slot[room], 0xEE) << "nothing written past the room given";
  }
}

TEST(RtmpFrame, AudioTagLosesItsFirstByte) {
  const uint8_t aac[] = {0xaf, 0x01, 0x21, 0x10};
  ZephFrame frame;
  ASSERT_TRUE(zeph_rtmp_audio_frame(aac, sizeof(aac), 46, &frame));
  EXPECT_EQ(frame.payload, aac + 1);
  EXPECT_EQ(frame.size, 3);
  EXPECT_EQ(frame.frameType, 0);
  EXPECT_EQ(frame.pts, 46);
  const uint8_t onlyHeader[] = {0xaf};
  EXPECT_FALSE(zeph_rtmp_audio_frame(onlyHeader, 1, 0, &frame));
}

// An FLV stream in memory, read in pieces as a network would deliver it.
struct ByteSource {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  static int32_t read(void* user, uint8_t* buf, int32_t size) {
    auto* s = static_cast<ByteSource*>(user);
    size_t n = std::min(static_cast<size_t>(size), s->bytes.size() - s->at);
    memcpy(buf, s->bytes.data() + s->at, n);
    s->at += n;
    return n == 0 ? -1 : static_cast<int32_t>(n);
  }
  void header() {
    const uint8_t h[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    bytes.insert(bytes.end(), h, h + sizeof(h));
  }
  void tag(uint8_t type, uint32_t ms, const std::vector<uint8_t>& body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    const uint8_t h[] = {type,
                         uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
                         uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms), uint8_t(ms >> 24),
                         0, 0, 0};
    bytes.insert(bytes.end(), h, h + sizeof(h));
    bytes.insert(bytes.end(), body.begin(), body.end());
    uint32_t prev = n + 11;
    const uint8_t p[] = {uint8_t(prev >> 24), uint8_t(prev >> 16), uint8_t(prev >> 8), uint8_t(prev)};
    bytes.insert(bytes.end(), p, p + 4);
  }
};

TEST(RtmpFlvReader, TagsInOrderOversizedSkippedEndReported) {
  ByteSource src;
  src.header();
  src.tag(18, 0, {2, 0, 10});
  src.tag(9, 0x01020304, {0x17, 0, 0, 0, 0, 1});  // extended timestamp byte 0x01
  src.tag(8, 40, std::vector<uint8_t>(100, 0xaf));  // larger than the reader's buffer
  src.tag(8, 60, {0xaf, 1, 0x21});
  src.bytes.push_back(8);  // a tag cut short by the end of the stream

  ZephFlvReader reader(&ByteSource::read, &src, 64);
  ZephFlvTag tag;
  ASSERT_EQ(reader.next(&tag), ZEPH_FLV_OK);
  EXPECT_EQ(tag.type, 18);
  ASSERT_EQ(reader.next(&tag), ZEPH_FLV_OK);
  EXPECT_EQ(tag.type, 9);
  EXPECT_EQ(tag.size, 6);
  EXPECT_EQ(tag.timestamp, 0x01020304);
  EXPECT_EQ(tag.body[0], 0x17);
  EXPECT_EQ(reader.next(&tag), ZEPH_FLV_SKIPPED);
  ASSERT_EQ(reader.next(&tag), ZEPH_FLV_OK);
  EXPECT_EQ(tag.type, 8);
  EXPECT_EQ(tag.timestamp, 60);
  EXPECT_EQ(std::vector<uint8_t>(tag.body, tag.body + tag.size), (std::vector<uint8_t>{0xaf, 1, 0x21}));
  EXPECT_EQ(reader.next(&tag), ZEPH_FLV_END);
}

TEST(RtmpFlvReader, RefusesWhatIsNotFlv) {
  ByteSource src;
  src.bytes = {'<', 'h', 't', 'm', 'l', '>', 0, 0, 9, 0, 0, 0, 0};
  ZephFlvReader reader(&ByteSource::read, &src, 64);
  ZephFlvTag tag;
  EXPECT_EQ(reader.next(&tag), ZEPH_FLV_INVALID);
}

}  // namespace
