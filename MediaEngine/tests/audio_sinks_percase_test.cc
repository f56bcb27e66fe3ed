// The media engine's receivers of the audio engine's output: audio packets framed for the room
// engine with their size bound and send rates (on the manual process clock), and the audio
// engine's events mapped to room events. Each case runs in its own process (the clock).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MediaEngine/MediaEngine/AudioSinks.h"
#include "MediaEngine/tests/support/AvLogCapture.h"
#include "MediaEngine/tests/support/RecordingMediaSinks.h"

namespace {

TEST(AudioSinks, PacketsAreFramedAndBounded) {
  lantrel_test::AvLogCapture log;
  lantrel_test::RecordingMediaSink room;
  CNetWorkSinkImp sink;
  std::vector<uint8_t> data(2043, 0x77);
  EXPECT_EQ(sink.SendAudioPacket(data.data(), 10, 1, 5), -1) << "no room sink yet";
  sink.Attach(&room);
  EXPECT_EQ(sink.SendAudioPacket(data.data(), 2042, 2, 0x01020304), 0);
  EXPECT_EQ(sink.SendAudioPacket(data.data(), 2043, 3, 7), -1);
  {
    std::lock_guard<std::mutex> lock(room.mu);
    room.refuseSends = true;
  }
  EXPECT_EQ(sink.SendAudioPacket(data.data(), 100, 4, 8), -1) << "the room refused it";
  EXPECT_EQ(sink.PacketsSent(), 1u);
  std::lock_guard<std::mutex> lock(room.mu);
  ASSERT_EQ(room.packets.size(), 1u);
  const std::vector<uint8_t>& p = room.packets[0].bytes;
  ASSERT_EQ(p.size(), 2048u);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 6),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 1, 1}));
  EXPECT_EQ(p[6], 0x77);
  EXPECT_EQ(p[2047], 0x77);
}

TEST(AudioSinks, RatesAndTheirForcedZero) {
  lantrel_test::AvLogCapture log;
  lantrel_test::RecordingMediaSink room;
  CNetWorkSinkImp sink;
  sink.Attach(&room);
  std::vector<uint8_t> data(100, 1);
  for (int i = 0; i < 20; ++i) {  // 20 packets in 400 ms
    log.clock().advanceMs(20);
    ASSERT_EQ(sink.SendAudioPacket(data.data(), 100, i, i), 0);
  }
  // 20 × 82 codec bytes and 20 × 148 packet bytes in the 400-ms window, as kbit/s.
  EXPECT_EQ(sink.CodecRate(), 32u);
  EXPECT_EQ(sink.PacketRate(), 56u);
  // A query with no packet since the previous one forces the rate to 0 when the last packet came
  // more than 3,000 ms after the previous forced zero (none yet); that packet's tick becomes
  // the zeroing tick.
  EXPECT_EQ(sink.CodecRate(), 0u);
  EXPECT_EQ(sink.PacketRate(), 0u);
  // Packets again within 3,000 ms of that tick: the rate stands through idle queries.
  log.clock().advanceMs(100);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sink.SendAudioPacket(data.data(), 18, i, i), 0);
  const uint32_t rate = sink.PacketRate();
  EXPECT_NE(rate, 0u);
  log.clock().advanceMs(1000);
  EXPECT_EQ(sink.PacketRate(), rate);
  // Packets more than 3,000 ms after the zeroing tick: the next idle query zeroes again.
  log.clock().advanceMs(3000);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sink.SendAudioPacket(data.data(), 100, i, i), 0);
  EXPECT_NE(sink.PacketRate(), 0u);
  EXPECT_EQ(sink.PacketRate(), 0u);
}

TEST(AudioSinks, EventsBecomeRoomEvents) {
  lantrel_test::AvLogCapture log;
  EXPECT_EQ(CSpeechNotifyImp(nullptr).Notify(4, 0, 0), -1);
  lantrel_test::RecordingMediaSink room;
  CSpeechNotifyImp notify(&room);
  struct Row {
    int event, v1, v2;
    int32_t code;  // 0: no room event
    uint64_t member;
  } rows[] = {{2, 0x11, 0x22, 13, 0x2200000011ull},
              {3, 0, 0, 0, 0},
              {3, 1, 0, 14, 0},
              {4, 0, 0, 19, 0},
              {5, 0, 0, 20, 0},
              {6, 1500, 0, 18, 0},
              {7, 0, 0, 21, 0},
              {1, 5, 1, 0, 0},
              {9, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    size_t before;
    {
      std::lock_guard<std::mutex> lock(room.mu);
      before = room.events.size();
    }
    EXPECT_EQ(notify.Notify(r.event, r.v1, r.v2), 0);
    std::lock_guard<std::mutex> lock(room.mu);
    if (r.code == 0) {
      EXPECT_EQ(room.events.size(), before);
      continue;
    }
    ASSERT_EQ(room.events.size(), before + 1);
    EXPECT_EQ(room.events.back(), std::make_pair(r.code, 0));
    EXPECT_EQ(room.eventMembers.back(), r.member);
  }
}

}  // namespace
