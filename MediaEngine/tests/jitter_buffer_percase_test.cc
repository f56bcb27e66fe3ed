// The video jitter buffer: the sub-type gate, the packet of a finished frame, the play-out wait,
// GOP order with wrap, the overflow flush and its report, cut frames joined in cut order from
// the real packetiser, malformed extension records, GOP changes and the lost-frame list. Each
// case runs in its own process (log writer, clock and the inside parameters are process-wide).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/tests/support/AvLogCapture.h"

namespace {

using JbPacket = std::vector<uint8_t>;

// The data packets (no FEC) of one uncut frame of `bytes` frame bytes, `L` payload bytes each.
std::vector<JbPacket> JbFrame(int sub, int type, int frameIndex, int gop, uint32_t ts,
                              int bytes = 20, int L = 100) {
  std::vector<uint8_t> stream = {0, 0, 1};
  for (int i = 0; i < bytes; ++i) stream.push_back(static_cast<uint8_t>(frameIndex + i));
  const int n = static_cast<int>((stream.size() + L - 1) / L);
  stream.resize(static_cast<size_t>(n * L), 0);
  std::vector<JbPacket> out;
  for (int i = 0; i < n; ++i) {
    JbPacket p = {static_cast<uint8_t>(ts),
                  static_cast<uint8_t>(ts >> 8),
                  static_cast<uint8_t>(ts >> 16),
                  static_cast<uint8_t>(ts >> 24),
                  static_cast<uint8_t>(sub),
                  static_cast<uint8_t>(type),
                  static_cast<uint8_t>(i),
                  static_cast<uint8_t>(n),
                  0,
                  0,
                  static_cast<uint8_t>(frameIndex),
                  static_cast<uint8_t>(gop)};
    p.insert(p.end(), stream.begin() + i * L, stream.begin() + (i + 1) * L);
    out.push_back(std::move(p));
  }
  return out;
}

int JbWrite(CVideoJitterBuf* jb, JbPacket p, uint64_t sender = 0) {
  return jb->WriteData(sender, p.data(), static_cast<int>(p.size()));
}

int JbWriteAll(CVideoJitterBuf* jb, const std::vector<JbPacket>& ps, uint64_t sender = 0) {
  int r = 0;
  for (const JbPacket& p : ps) r = JbWrite(jb, p, sender);
  return r;
}

std::unique_ptr<FrameForDec> JbTake(CVideoJitterBuf* jb) {
  std::unique_ptr<FrameForDec> f;
  jb->QueryFrameForDec(&f);
  return f;
}

class RecordingObserver : public IMEParamCallback {
 public:
  uint8_t GetUDTModeFlag() override { return 0; }
  void SetSyncDiff(uint64_t, int32_t, int32_t, int32_t) override {}
  void SetRecvParam(uint64_t senderId, uint32_t, uint32_t, uint32_t, uint32_t) override {
    ids.push_back(senderId);
  }
  std::vector<uint64_t> ids;
};

class JitterBufferTest : public ::testing::Test {
 protected:
  lantrel_test::AvLogCapture log_;
  platform::ManualClock& Clock() { return log_.clock(); }
};

TEST_F(JitterBufferTest, PacketOfTheLastCompletedFrameIsIgnored) {
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  auto key = JbFrame(2, 0, 0, 1, 1000, 150);  // two packets
  EXPECT_EQ(JbWrite(&jb, key[0]), 0);
  EXPECT_EQ(JbWrite(&jb, key[1]), 1);
  EXPECT_EQ(jb.QueuedFrames(), 1);
  // Both would start a new assembly; neither does.
  EXPECT_EQ(JbWrite(&jb, key[0]), 0);
  EXPECT_EQ(JbWrite(&jb, key[1]), 0);
  EXPECT_EQ(jb.QueuedFrames(), 1);
  auto f = JbTake(&jb);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length, 197);  // the zero tail of the last packet stays (uncut frame)
  EXPECT_FALSE(JbTake(&jb));
}

TEST_F(JitterBufferTest, SubTypeGate) {
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  ASSERT_EQ(JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000)), 1);
  EXPECT_EQ(jb.CurrentSubTypeForTesting(), 2);
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(3, 1, 1, 1, 1010)), 0) << "P frame of another sub-type";
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(3, 7, 2, 1, 1020)), 1) << "type 7 passes whatever its sub-type";
  Clock().advanceMs(499);
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(3, 0, 0, 2, 1100)), 0);
  EXPECT_EQ(log_.Count("drop too close  data 500"), 1);
  EXPECT_EQ(jb.CurrentSubTypeForTesting(), 2);
  Clock().advanceMs(1);
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(3, 0, 0, 2, 1200)), 1);
  EXPECT_EQ(jb.CurrentSubTypeForTesting(), 3);
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(3, 1, 1, 2, 1210)), 1);
  EXPECT_EQ(JbWriteAll(&jb, JbFrame(2, 1, 2, 2, 1220)), 0);
}

TEST_F(JitterBufferTest, PlayOutWaitWithoutUdtSwitch) {
  CVideoJitterBuf jb(true);
  JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000));
  const uint32_t d = jb.BaseDelayForTesting();
  JbWriteAll(&jb, JbFrame(2, 1, 1, 1, 1300));  // delay d − 300: the base drops by 5
  ASSERT_EQ(jb.BaseDelayForTesting(), d - 5);
  ASSERT_TRUE(JbTake(&jb)) << "delay d above the base";
  EXPECT_FALSE(JbTake(&jb));
  Clock().advanceMs(294);  // delay d − 6: one millisecond short
  EXPECT_FALSE(JbTake(&jb));
  Clock().advanceMs(1);  // equal to the base
  auto f = JbTake(&jb);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->frameIndex, 1);

  // With the switch on nothing waits.
  CVideoJitterBuf udt(true);
  udt.SetUdtSwitch(1);
  JbWriteAll(&udt, JbFrame(2, 0, 0, 1, 1000));
  JbWriteAll(&udt, JbFrame(2, 1, 1, 1, 1300));
  EXPECT_TRUE(JbTake(&udt));
  EXPECT_TRUE(JbTake(&udt));
}

TEST_F(JitterBufferTest, GopOrder) {
  struct Case {
    int lastGop, lastFrame, gop, frame;
    bool passes;
  };
  const Case cases[] = {{5, 0, 254, 1, true},   // d = −249
                        {254, 0, 5, 1, true},   // d = 249: wrapped
                        {5, 0, 3, 1, false},    // d = 2: an older GOP
                        {5, 0, 55, 1, true},    // d = −50
                        {60, 0, 9, 1, true},    // d = 51: wrapped
                        {60, 0, 10, 1, false},  // d = 50
                        {5, 4, 5, 3, false},    // same GOP, older
                        {5, 4, 5, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.lastGop << "/" << c.lastFrame << " then " << c.gop << "/" << c.frame);
    CVideoJitterBuf jb(true);
    jb.SetUdtSwitch(1);
    JbWriteAll(&jb, JbFrame(2, 0, c.lastFrame, c.lastGop, 1000));
    ASSERT_TRUE(JbTake(&jb));
    JbWriteAll(&jb, JbFrame(2, 1, c.frame, c.gop, 1010));
    ASSERT_EQ(jb.QueuedFrames(), 1);
    auto f = JbTake(&jb);
    EXPECT_EQ(static_cast<bool>(f), c.passes);
    EXPECT_EQ(jb.QueuedFrames(), 0);
    VideoFastCtrlParam report;
    EXPECT_EQ(jb.GetLostFrameReport(&report), !c.passes);
    if (!c.passes) {
      EXPECT_EQ(report.optType, 2);
      ASSERT_EQ(report.dpbCount, 1);
      EXPECT_EQ(report.dpbs[0].uint32_gop_index, static_cast<uint32_t>(c.gop));
      EXPECT_EQ(report.dpbs[0].uint32_frame_index, static_cast<uint32_t>(c.frame));
    }
  }
}

TEST_F(JitterBufferTest, OverflowFlushesToTheNewestKeyFrame) {
  RecordingObserver observer;
  CMEInsideParam::GetInstance()->SetObserver(&observer);
  for (int count : {99, 100}) {
    SCOPED_TRACE(count);
    observer.ids.clear();
    CVideoJitterBuf jb(true);
    jb.SetUdtSwitch(1);
    for (int i = 0; i < count; ++i) {
      const int type = i == 0 || i == 40 || i == 70 ? 0 : 1;
      JbWriteAll(&jb, JbFrame(2, type, i, 1, 1000 + i), 0x1234567890ull);
    }
    ASSERT_EQ(jb.QueuedFrames(), count);
    auto f = JbTake(&jb);
    ASSERT_TRUE(f);
    if (count == 99) {
      EXPECT_EQ(f->frameIndex, 0);
      EXPECT_EQ(jb.QueuedFrames(), 98);
      EXPECT_TRUE(observer.ids.empty());
    } else {
      EXPECT_EQ(f->frameIndex, 70);
      EXPECT_EQ(f->frameType, 0);
      EXPECT_EQ(jb.QueuedFrames(), 0);
      EXPECT_EQ(observer.ids, std::vector<uint64_t>{0x1234567890ull});
      // The key frame is the last delivered one: an older frame of its GOP is out of order.
      JbWriteAll(&jb, JbFrame(2, 1, 60, 1, 2000));
      EXPECT_FALSE(JbTake(&jb));
    }
  }
  // A sender id of 0 is not reported.
  observer.ids.clear();
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  for (int i = 0; i < 100; ++i) JbWriteAll(&jb, JbFrame(2, i ? 1 : 0, i, 1, 1000 + i), 0);
  EXPECT_TRUE(JbTake(&jb));
  EXPECT_TRUE(observer.ids.empty());
  CMEInsideParam::GetInstance()->SetObserver(nullptr);
}

// A 250,000-byte access unit from the real packetiser: two pieces with the cut record, the
// payload extension block on at both ends so each piece's padding count trims it.
TEST_F(JitterBufferTest, CutFrameJoinsInCutOrder) {
  auto encoder = std::make_unique<CVideoEncoder>(1);
  ASSERT_EQ(encoder->Init(3, 320, 240, 15, 300, 10, 51, 0, 0, 30, 1, 0), 1);
  encoder->EnablePayloadExtension();
  ASSERT_EQ(encoder->SetFecInfo(20, 20, 20, 0, 0, 0, 0, 0, 0, 1), 1);
  std::vector<uint8_t> au(250000);
  for (size_t i = 0; i < au.size(); ++i) au[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
  const uint8_t block[] = {2, 1, 0};
  std::vector<std::vector<JbPacket>> pieces;
  for (int piece = 0; piece < 2; ++piece) {
    uint8_t* area = nullptr;
    int count = 0, twice = 0;
    encoder->MultiPackRTPEx(0, au.data() + piece * 125000, 125000, 4, 0, 0, 2, &area, &count, 2,
                            0xCAFE0001u, &twice, 2, piece, block, 3);
    ASSERT_GT(count, 0);
    std::vector<JbPacket> packets;
    for (int i = 0; i < count; ++i) {
      int32_t len = 0;
      std::memcpy(&len, area, 4);
      packets.emplace_back(area + 4, area + 4 + len);
      area += 4 + len;
    }
    pieces.push_back(std::move(packets));
  }
  struct Order {
    const char* name;
    std::vector<std::pair<int, int>> sequence;  // (piece, packet)
  };
  std::vector<Order> orders(2);
  orders[0].name = "in order";
  for (int p = 0; p < 2; ++p)
    for (size_t i = 0; i < pieces[p].size(); ++i) orders[0].sequence.push_back({p, int(i)});
  // Interleaved, piece 1's packets first each time, and piece 1 completes first (piece 0 lacks
  // its packet 1 until the very end).
  orders[1].name = "interleaved, piece 1 completes first";
  for (size_t i = 0; i < std::max(pieces[0].size(), pieces[1].size()); ++i) {
    if (i < pieces[1].size()) orders[1].sequence.push_back({1, int(i)});
    if (i < pieces[0].size() && i != 1) orders[1].sequence.push_back({0, int(i)});
  }
  orders[1].sequence.push_back({0, 1});
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    CVideoJitterBuf jb(true);
    jb.EnablePayloadExtension();
    jb.SetUdtSwitch(1);
    int completed = 0;
    // Only the data packets of each piece plus what FEC is needed: drop the FEC here, so the
    // order decides completion.
    for (auto [p, i] : o.sequence) {
      if (i >= pieces[p][0][7]) continue;
      completed += JbWrite(&jb, pieces[p][i]);
    }
    EXPECT_EQ(completed, 1);
    auto f = JbTake(&jb);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->length, 250000);
    EXPECT_EQ(0, std::memcmp(f->data.get(), au.data(), au.size()));
    EXPECT_EQ(f->timeStamp, 0xCAFE0001u) << "the packet header's time stamp";
    EXPECT_EQ(f->frameType, 0);
    EXPECT_EQ(f->gopIndex, 4);
  }
}

TEST_F(JitterBufferTest, MalformedExtensionRecordsDropThePacket) {
  const int lengths[] = {0, 1, 200};
  for (int recordLength : lengths) {
    SCOPED_TRACE(recordLength);
    CVideoJitterBuf jb(true);
    jb.SetUdtSwitch(1);
    JbPacket p = JbFrame(2, 0, 0, 1, 1000, 20)[0];
    p[9] = 11;
    const uint8_t record[] = {static_cast<uint8_t>(recordLength), 1, 2, 0};
    p.insert(p.begin() + 12, record, record + 4);
    EXPECT_EQ(JbWrite(&jb, p), 0);
    EXPECT_EQ(jb.QueuedFrames(), 0);
  }
  // The well-formed record of the same packet passes (a one-piece "cut" of one).
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  JbPacket p = JbFrame(2, 0, 0, 1, 1000, 20)[0];
  p[9] = 11;
  const uint8_t record[] = {4, 1, 1, 0};
  p.insert(p.begin() + 12, record, record + 4);
  EXPECT_EQ(JbWrite(&jb, p), 1);
}

// Media packets a broken relay may pass on: sound frames with their head fields, extension
// records and lengths scrambled (seeded), in both header forms. No packet is read past its end
// and every frame handed out holds the bytes it claims (ASan checks both reads).
TEST_F(JitterBufferTest, ScrambledPacketsAreNeverReadPastTheirEnd) {
  std::uint32_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (bool shortHeader : {true, false}) {
    for (bool ext : {false, true}) {
      CVideoJitterBuf jb(shortHeader);
      if (ext) jb.EnablePayloadExtension();
      jb.SetUdtSwitch(1);
      int taken = 0;
      for (int frame = 0; frame < 300; ++frame) {
        for (JbPacket p : JbFrame(2, frame % 10 == 0 ? 0 : 1, frame % 10, 1 + frame / 10,
                                  1000 + 66 * frame, 150 + frame % 200, 100)) {
          const int faults = static_cast<int>(next() % 4);
          for (int f = 0; f < faults; ++f) {
            const std::uint32_t r = next();
            if (p.size() <= 12) break;
            switch (r % 3) {
              case 0:  // a head field (not the kind)
                p[5 + (r >> 8) % 7] = static_cast<uint8_t>(r >> 16);
                break;
              case 1:  // a byte after the head (extension records, payload header)
                p[12 + (r >> 8) % (p.size() - 12)] = static_cast<uint8_t>(r >> 16);
                break;
              default:  // cut short
                p.resize((r >> 8) % p.size());
                break;
            }
          }
          if (p.empty()) continue;
          // Exactly the packet's bytes, so that ASan sees a read past its end.
          auto exact = std::make_unique<uint8_t[]>(p.size());
          std::memcpy(exact.get(), p.data(), p.size());
          jb.WriteData(0, exact.get(), static_cast<int>(p.size()));
        }
        while (auto f = JbTake(&jb)) {
          ASSERT_GE(f->length, 0);
          if (f->length > 0) {
            ASSERT_TRUE(f->data);
            volatile uint8_t sum = 0;
            for (int i = 0; i < f->length; ++i) sum = static_cast<uint8_t>(sum + f->data.get()[i]);
          }
          ++taken;
        }
      }
      EXPECT_GT(taken, 0) << "untouched frames still come out";
    }
  }
}

TEST_F(JitterBufferTest, GopChangeKeepsFramesOfTheNewGop) {
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000));
  auto oldGop = JbFrame(2, 1, 1, 1, 1010, 150);
  auto early = JbFrame(2, 1, 1, 2, 1110, 150);  // frame 1 of GOP 2 ahead of its key frame
  JbWrite(&jb, oldGop[0]);
  JbWrite(&jb, early[0]);
  JbWriteAll(&jb, JbFrame(2, 0, 0, 2, 1100));  // GOP 2 begins: GOP 1's assembly goes
  EXPECT_EQ(log_.Count("clear [gop][count][frameindex][1]"), 1);
  EXPECT_EQ(JbWrite(&jb, early[1]), 1) << "kept across the change";
  EXPECT_EQ(JbWrite(&jb, oldGop[1]), 0) << "GOP 1's frame was cleared: half a frame again";
  EXPECT_EQ(jb.QueuedFrames(), 3);
}

TEST_F(JitterBufferTest, LostFrameListStaysBounded) {
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000));
  // UDT path: 20 frames each missing its second packet.
  for (int i = 1; i <= 20; ++i) {
    JbWrite(&jb, JbFrame(2, 1, i, 1, 1000 + i, 150)[0]);
    EXPECT_LE(jb.LostFramesForTesting(), 8u);
  }
  // Error path: frames put in error by an impossible FEC index.
  for (int i = 30; i < 50; ++i) {
    JbPacket p = JbFrame(2, 1, i, 1, 1000 + i, 150)[0];
    p[6] = 200;
    JbWrite(&jb, p);
    JbWrite(&jb, JbFrame(2, 1, i, 1, 1000 + i, 150)[0]);
    EXPECT_LE(jb.LostFramesForTesting(), 8u);
  }
  // Disorder path: 20 frames of an older GOP.
  ASSERT_TRUE(JbTake(&jb));
  JbWriteAll(&jb, JbFrame(2, 0, 0, 9, 3000));
  ASSERT_TRUE(JbTake(&jb));
  for (int i = 1; i <= 20; ++i) {
    JbWriteAll(&jb, JbFrame(2, 1, i, 7, 3000 + i));
    EXPECT_FALSE(JbTake(&jb));
    EXPECT_LE(jb.LostFramesForTesting(), 8u);
  }
  VideoFastCtrlParam report;
  ASSERT_TRUE(jb.GetLostFrameReport(&report));
  EXPECT_EQ(report.optType, 2);
  EXPECT_EQ(report.dpbCount, 8);
  // Oldest first: the last eight dropped frames.
  EXPECT_EQ(report.dpbs[0].uint32_frame_index, 13u);
  EXPECT_EQ(report.dpbs[7].uint32_frame_index, 20u);
  VideoFastCtrlParam empty;
  EXPECT_FALSE(jb.GetLostFrameReport(&empty));
  EXPECT_EQ(empty.dpbCount, 0);
}

TEST_F(JitterBufferTest, UdtSwitchReportsIncompleteFramesOnce) {
  CVideoJitterBuf jb(true);
  jb.SetUdtSwitch(1);
  JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000));
  JbWrite(&jb, JbFrame(2, 1, 1, 1, 1010, 150)[0]);  // frame 1 never completes
  JbWriteAll(&jb, JbFrame(2, 1, 2, 1, 1020, 150));
  JbWriteAll(&jb, JbFrame(2, 1, 3, 1, 1030, 150));
  VideoFastCtrlParam report;
  ASSERT_TRUE(jb.GetLostFrameReport(&report));
  ASSERT_EQ(report.dpbCount, 1);
  EXPECT_EQ(report.dpbs[0].uint32_gop_index, 1u);
  EXPECT_EQ(report.dpbs[0].uint32_frame_index, 1u);
}

TEST_F(JitterBufferTest, StandaloneFramesAreHeldThenQueued) {
  CVideoJitterBuf jb(true);  // UDT switch off: queued frames wait for their delay
  ASSERT_EQ(JbWriteAll(&jb, JbFrame(2, 0, 0, 1, 1000)), 1);
  JbPacket standalone = JbFrame(2, 1, 5, 1, 900)[0];
  standalone[9] = 11;
  const uint8_t record[] = {4, 2, 0, 0};
  standalone.insert(standalone.begin() + 12, record, record + 4);
  EXPECT_EQ(JbWrite(&jb, standalone), 1) << "held, not queued";
  EXPECT_EQ(jb.QueuedFrames(), 1);
  EXPECT_EQ(JbWrite(&jb, standalone), 0) << "its time stamp is done";
  // The next packet of the GOP moves the held frame into the queue.
  EXPECT_EQ(JbWrite(&jb, JbFrame(2, 1, 6, 1, 5000, 150)[0]), 0);
  EXPECT_EQ(jb.QueuedFrames(), 2);
  ASSERT_TRUE(JbTake(&jb));
  // Older than the base delay allows, but a standalone frame never waits.
  auto f = JbTake(&jb);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->standalone, 1);
  EXPECT_EQ(f->frameIndex, 5);
  EXPECT_EQ(f->length, 97);
}

}  // namespace
