#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/media_rings.h"

namespace {

ZephFrame make_frame(int64_t pts, uint8_t* bytes, int32_t size) {
  ZephFrame f;
  f.kind = 3;
  f.uid = 7;
  f.frameType = ZEPH_FRAME_KEY;
  f.size = size;
  f.pts = pts;
  f.dts = pts - 1;
  f.payload = bytes;
  return f;
}

TEST(MediaRings, CapacitiesAndSlotSizes) {
  ZephAudioEncoderBuffer audioIn(10);
  ZephVideoDecoderBuffer videoIn(8);
  EXPECT_EQ(audioIn.getCapacity(), 10u);
  EXPECT_EQ(audioIn.slotSize(), 1024u);
  EXPECT_EQ(videoIn.getCapacity(), 8u);
  EXPECT_EQ(videoIn.slotSize(), 1048576u + 64u);  // room for the decoder's input padding
  EXPECT_EQ(audioIn.kind, 1);
  EXPECT_EQ(audioIn.uid, -1);

  // Decoded audio: 50 slots sized by the first frame, reserved on first use.
  ZephAudioPlayBuffer audioOut;
  EXPECT_FALSE(audioOut.reserved());
  std::vector<uint8_t> pcm(3840, 1);
  ZephFrame f = make_frame(0, pcm.data(), 3840);
  EXPECT_TRUE(audioOut.putAudio(&f));
  EXPECT_EQ(audioOut.getCapacity(), 50u);
  EXPECT_EQ(audioOut.slotSize(), 3840u);
  // A later, larger frame does not fit the slots and is dropped.
  std::vector<uint8_t> big(3841, 1);
  ZephFrame g = make_frame(1, big.data(), 3841);
  EXPECT_FALSE(audioOut.putAudio(&g));
  EXPECT_EQ(audioOut.size(), 1u);
}

TEST(MediaRings, PictureSizeByLayout) {
  struct Case {
    int32_t bytesPerSample, layout, expected;
  } cases[] = {
      {1, 1, 64 * 36 * 3 / 2}, {1, 0, 64 * 36 * 2}, {1, 5, 64 * 36 * 3},
      {1, 6, 64 * 36 * 4},     {1, 7, 64 * 36 * 4}, {2, 1, 64 * 36 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bps " << c.bytesPerSample << " layout " << c.layout);
    ZephVideoBuffer ring(c.bytesPerSample);
    EXPECT_FALSE(ring.reserved());
    ASSERT_EQ(ring.initialise(64, 36, c.layout), 0);
    EXPECT_EQ(ring.pictureBytes, c.expected);
    EXPECT_EQ(ring.getCapacity(), 6u);
    EXPECT_EQ(ring.slotSize(), static_cast<uint32_t>(c.expected));
    EXPECT_EQ(ring.frameRate, 0);
  }
}

TEST(MediaRings, VideoRingFollowsThePictureSizeAndRefusesBadGeometry) {
  ZephVideoBuffer ring(1);
  ASSERT_EQ(ring.initialise(4, 2, 1), 0);
  std::vector<uint8_t> pic(12, 9);
  ZephFrame f = make_frame(1, pic.data(), 12);
  ASSERT_TRUE(ring.put(&f));
  ASSERT_TRUE(ring.put(&f));
  ring.frameRate = 30;
  // The consumer holds the slot of its last take while the producer turns
  // to a new size: that slot stays readable until the consumer's next take.
  ZephFrame held;
  uint8_t* bytes = ring.getRef(&held);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(ring.initialise(2, 2, 1), 0);
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.frameRate, 0);
  EXPECT_EQ(ring.slotSize(), 6u);
  EXPECT_EQ(ring.pictureBytes, 6);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 12), pic);  // ASan: still ours
  // A turn keeps the slots (same bytes); odd sides round their chroma up.
  ASSERT_EQ(ring.initialise(1, 2, 1), 0);
  EXPECT_EQ(ring.pictureBytes, 4);
  ASSERT_EQ(ring.initialise(3, 3, 1), 0);
  EXPECT_EQ(ring.pictureBytes, 9 + 2 * 4);

  ZephVideoBuffer bad(1);
  EXPECT_EQ(bad.initialise(0, 720, 1), -1);
  EXPECT_EQ(bad.initialise(65536, 65536, 6), -1);  // would overflow 32 bits
  EXPECT_FALSE(bad.reserved());
}

// The decoding thread writes pictures in place: beginPut hands out the next
// slot, commitPut stores the header. A clear by the consumer in between voids
// the pending picture; every put and clear signals the consumer's waker.
TEST(MediaRings, InPlacePutAndWaker) {
  ZephVideoBuffer ring(1);
  ASSERT_EQ(ring.initialise(2, 2, 1), 0);
  ZephWaker waker;
  ring.setWaker(&waker);
  uint64_t seen = waker.seen();

  uint8_t* slot = ring.beginPut();
  ASSERT_NE(slot, nullptr);
  memset(slot, 7, 6);
  EXPECT_FALSE(waker.wait(seen, 0)) << "nothing put yet";
  ZephFrame header = make_frame(5, nullptr, 6);
  ASSERT_TRUE(ring.commitPut(&header));
  EXPECT_TRUE(waker.wait(seen, 0));
  ZephFrame got;
  uint8_t* bytes = ring.getRef(&got);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(got.pts, 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), std::vector<uint8_t>(6, 7));

  ASSERT_NE(ring.beginPut(), nullptr);
  seen = waker.seen();
  ring.clear();
  EXPECT_TRUE(waker.wait(seen, 0));
  EXPECT_FALSE(ring.commitPut(&header)) << "the consumer flushed the ring meanwhile";
  EXPECT_EQ(ring.size(), 0u);

  // A full ring hands out no slot.
  std::vector<uint8_t> pic(6, 1);
  ZephFrame f = make_frame(1, pic.data(), 6);
  while (ring.put(&f)) {
  }
  EXPECT_EQ(ring.beginPut(), nullptr);
  ring.setWaker(nullptr);
}

TEST(MediaRings, FullRingDropsTheNewFrame) {
  ZephAudioEncoderBuffer ring(10);
  uint8_t byte[1];
  for (int i = 0; i < 11; ++i) {
    byte[0] = static_cast<uint8_t>(i);
    ZephFrame f = make_frame(100 + i, byte, 1);
    EXPECT_EQ(ring.put(&f), i < 10) << i;
  }
  EXPECT_EQ(ring.size(), 10u);
  uint8_t out[1024];
  for (int i = 0; i < 10; ++i) {
    ZephFrame got;
    got.payload = out;
    ASSERT_TRUE(ring.get(&got));
    EXPECT_EQ(got.pts, 100 + i);
    EXPECT_EQ(out[0], i);
  }
  EXPECT_EQ(ring.size(), 0u);
}

TEST(MediaRings, GetCopiesHeaderAndPayload) {
  ZephAudioEncoderBuffer ring(10);
  uint8_t in[300];
  for (int i = 0; i < 300; ++i) in[i] = static_cast<uint8_t>(i * 7);
  ZephFrame f = make_frame(123456789012LL, in, 300);
  ASSERT_TRUE(ring.put(&f));
  memset(in, 0, sizeof(in));  // the ring holds its own copy

  uint8_t out[1024] = {0};
  ZephFrame got;
  got.payload = out;
  ASSERT_TRUE(ring.get(&got));
  EXPECT_EQ(got.kind, 3);
  EXPECT_EQ(got.uid, 7);
  EXPECT_EQ(got.frameType, ZEPH_FRAME_KEY);
  EXPECT_EQ(got.size, 300);
  EXPECT_EQ(got.pts, 123456789012LL);
  EXPECT_EQ(got.dts, 123456789011LL);
  EXPECT_EQ(got.payload, out);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i * 7)) << i;
  EXPECT_FALSE(ring.get(&got));  // empty now
}

TEST(MediaRings, EmptyRingYieldsNothingAndLeavesTheRecord) {
  ZephVideoDecoderBuffer ring(8);
  uint8_t marker = 0;
  ZephFrame f = make_frame(55, &marker, 1);
  ZephFrame before = f;
  EXPECT_EQ(ring.getRef(&f), nullptr);
  EXPECT_EQ(memcmp(&f, &before, sizeof(f)), 0);
  EXPECT_EQ(ring.peek(), nullptr);
  EXPECT_EQ(ring.peekTimestamp(), 0);
}

TEST(MediaRings, GetRefHandsOutTheSlotAndPeekSeesTheOldest) {
  ZephAudioEncoderBuffer ring(3);
  uint8_t a[4] = {1, 2, 3, 4}, b[2] = {5, 6};
  ZephFrame fa = make_frame(10, a, 4), fb = make_frame(20, b, 2);
  ring.put(&fa);
  ring.put(&fb);
  EXPECT_EQ(ring.peekTimestamp(), 10);
  ASSERT_NE(ring.peek(), nullptr);
  EXPECT_EQ(ring.peek()->size, 4);

  uint8_t untouched = 0;
  ZephFrame got;
  got.payload = &untouched;
  uint8_t* bytes = ring.getRef(&got);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(got.pts, 10);
  EXPECT_EQ(got.size, 4);
  EXPECT_EQ(got.payload, &untouched);  // only the header is copied
  EXPECT_EQ(memcmp(bytes, a, 4), 0);
  EXPECT_EQ(ring.peekTimestamp(), 20);
}

TEST(MediaRings, BytesFromGetRefSurviveARefillOfAFullRing) {
  ZephAudioEncoderBuffer ring(2);
  uint8_t x[8], y[8], z[8];
  memset(x, 0xAA, 8);
  memset(y, 0xBB, 8);
  memset(z, 0xCC, 8);
  ZephFrame fx = make_frame(1, x, 8), fy = make_frame(2, y, 8), fz = make_frame(3, z, 8);
  ring.put(&fx);
  ring.put(&fy);
  ZephFrame got;
  uint8_t* held = ring.getRef(&got);
  ASSERT_NE(held, nullptr);
  // The producer refills at once: the put lands in the slot order right where
  // the taken frame was, yet the consumer's bytes stay intact.
  ASSERT_TRUE(ring.put(&fz));
  EXPECT_EQ(memcmp(held, x, 8), 0);
  uint8_t* second = ring.getRef(&got);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(got.pts, 2);
  EXPECT_EQ(memcmp(second, y, 8), 0);
  uint8_t* third = ring.getRef(&got);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(got.pts, 3);
  EXPECT_EQ(memcmp(third, z, 8), 0);
}

TEST(MediaRings, RefusesFramesThatCannotFitASlot) {
  ZephAudioEncoderBuffer ring(4);
  std::vector<uint8_t> big(1025, 1);
  ZephFrame tooBig = make_frame(1, big.data(), 1025);
  ZephFrame negative = make_frame(2, big.data(), -1);
  ZephFrame missing = make_frame(3, nullptr, 10);
  EXPECT_FALSE(ring.put(&tooBig));
  EXPECT_FALSE(ring.put(&negative));
  EXPECT_FALSE(ring.put(&missing));
  EXPECT_FALSE(ring.put(nullptr));
  ZephFrame exact = make_frame(4, big.data(), 1024);
  EXPECT_TRUE(ring.put(&exact));
  ZephFrame empty = make_frame(5, nullptr, 0);
  EXPECT_TRUE(ring.put(&empty));
  EXPECT_EQ(ring.size(), 2u);
}

TEST(MediaRings, WrapsRoundInOrderAndClearKeepsSlots) {
  ZephAudioEncoderBuffer ring(3);
  uint8_t out[1024];
  int64_t next = 0;
  for (int64_t i = 0; i < 20; ++i) {
    uint8_t v = static_cast<uint8_t>(i);
    ZephFrame f = make_frame(i, &v, 1);
    ASSERT_TRUE(ring.put(&f));
    if (i % 2 == 1) {  // drain two every other step: indices wrap at different phases
      for (int k = 0; k < 2; ++k) {
        ZephFrame got;
        got.payload = out;
        ASSERT_TRUE(ring.get(&got));
        EXPECT_EQ(got.pts, next);
        EXPECT_EQ(out[0], static_cast<uint8_t>(next));
        ++next;
      }
    }
  }
  uint8_t v = 1;
  ZephFrame f = make_frame(99, &v, 1);
  ring.put(&f);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(ring.reserved());
  EXPECT_EQ(ring.peekTimestamp(), 0);
  ASSERT_TRUE(ring.put(&f));
  EXPECT_EQ(ring.peekTimestamp(), 99);
}

}  // namespace
