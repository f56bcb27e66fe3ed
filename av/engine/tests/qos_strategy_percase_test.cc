// The camera and screen-share QoS strategies: pushed encoder maps, local flow control at hello
// ends, the encoder-list choice and the ability masks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/VideoLogic/VideoQosStrategy.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"
#include "tests/peer/room/RoomBodies.h"

namespace morvane::av {
namespace {

using Bytes = std::vector<std::uint8_t>;

class QosStrategyTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setProcessClockForTesting(&clock_); }
  void TearDown() override { platform::Clock::setProcessClockForTesting(nullptr); }

  static TagObjPtr<tagAVGAbilityOption> Push() {
    TagObjPtr<tagAVGAbilityOption> p;
    p.Adopt(new tagAVGAbilityOption());
    return p;
  }
  static void Set(tagAVGAbilityOption* p, int item, const Bytes& b) {
    p->bufItem[item].SetData(b.data(), static_cast<std::uint32_t>(b.size()));
  }
  // A flow-control block: the 23 values in order, then the encoder list.
  static Bytes UdtQos(std::uint16_t codetype, const std::vector<VideoEncListEntry>& list) {
    // wGop wFecI wFecP wFecSP wQP wAscendLost wDescendLost wUdtUp wUdtDown wAdjustPeriod
    // wDefault wHigh wLow wAscendDelay wDescendDelay wAscendRate wDescendRate w1stDescend
    // w10Ascend w5Descend codetype bitDef count
    std::vector<std::uint16_t> v = {30, 15, 15, 15, 40, 150, 400, 20, 100, 6, 200, 320,
                                    150, 100, 250, 10, 10, 300, 180, 140, codetype, 0,
                                    static_cast<std::uint16_t>(list.size())};
    for (const auto& e : list) v.insert(v.end(), {e.width, e.height, e.kbps, e.fps});
    Bytes out;
    for (std::uint16_t x : v) out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
    return out;
  }
  static std::uint32_t Mask(const tag_bi_buf& b) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.m_pData, std::min<std::uint32_t>(b.m_uLength, 4));
    return v;
  }

  platform::ManualClock clock_;
};

TEST_F(QosStrategyTest, PushedEncoderMapsPickTableRows) {
  struct Case {
    const char* name;
    std::uint32_t flag;
    int item;
    Bytes map;
    MEVideoBlock big, small;
  } cases[] = {
      // Major row 5 in byte 0: bytes 2 and 3 are not examined; no mini stream.
      {"h264 0x30..01", EAOF_H264ENC, 3, {0x30, 0x00, 0x00, 0x01}, {5, 320, 240, 15, 140, 1, 0, 40}, {1, 0, 0, 0, 0, 0, 26, 40}},
      // No bit in byte 0: the mini row comes from byte 1 (row 11), no major row.
      {"vp8 0x00 0x0F", EAOF_VP8ENC, 2, {0x00, 0x0F}, {1, 0, 0, 0, 0, 0, 0, 40}, {2, 192, 144, 10, 100, 5, 26, 40}},
      // H.264 only: a third byte gives major rows 16-23 (highest bit: row 23).
      {"h264 third byte", EAOF_H264ENC, 3, {0x01, 0x00, 0x81}, {5, 960, 540, 15, 700, 1, 0, 40}, {5, 160, 120, 15, 80, 5, 26, 40}},
      // Bits beyond the VP8 table's rows are ignored (VP8 has no third byte).
      {"vp8 third byte", EAOF_VP8ENC, 2, {0x00, 0x00, 0xFF}, {1, 0, 0, 0, 0, 0, 0, 40}, {1, 0, 0, 0, 0, 0, 26, 40}},
  };
  for (const Case& c : cases) {
    CVideoQosStrategy s;
    auto push = Push();
    push->dwFlags = c.flag;
    Set(push.Get(), c.item, c.map);
    MEVideoParam out;
    EXPECT_TRUE(s.OnRecv0x1BScPush(push.Get(), &out)) << c.name;
    EXPECT_EQ(out.big, c.big) << c.name;
    EXPECT_EQ(out.small, c.small) << c.name;
    MEVideoParam start;
    EXPECT_TRUE(s.GetStartParam(&start, 0)) << c.name;
    EXPECT_EQ(start, out) << c.name;
  }
}

// The stand-in's default push, decoded as the room logic decodes it, gives the camera 640 x 480.
TEST_F(QosStrategyTest, StandInPushDecodesToTheClassSettings) {
  const std::string body = peer::room::DefaultQosPushBody();
  Sc0x1B_0x1C::tagDataRecv recv;
  Sc0x1B_0x1C::CCmdCodec codec;
  CBIPack pack;
  pack.SetUnpackBuf(reinterpret_cast<const std::uint8_t*>(body.data()),
                    static_cast<std::uint32_t>(body.size()), true);
  codec.DecodeBody(recv, pack);
  ASSERT_TRUE(recv.pAbility);
  CVideoQosStrategy s;
  MEVideoParam out;
  ASSERT_TRUE(s.OnRecv0x1BScPush(recv.pAbility.Get(), &out));
  EXPECT_EQ(out.big, MEVideoBlock({5, 640, 480, 15, 500, 1, 0, 40}));
  EXPECT_EQ(out.small.codec, 1);
  EXPECT_EQ(out.uiGop, 15u);
  EXPECT_EQ(out.uiIMtu, 1200u);
}

TEST_F(QosStrategyTest, PushDefaultsQosBytesAndEmptyMaps) {
  CVideoQosStrategy s;
  MEVideoParam none;
  EXPECT_FALSE(s.GetStartParam(&none, 0));  // nothing decided yet

  // An empty VP8 map: the handler fails, the push still answers the reset record.
  auto push = Push();
  push->dwFlags = EAOF_VP8ENC;
  MEVideoParam out;
  EXPECT_TRUE(s.OnRecv0x1BScPush(push.Get(), &out));
  EXPECT_EQ(out.big.codec, 1);
  EXPECT_EQ(out.uiIFecPrecent, 20u);
  EXPECT_EQ(out.uiIMinPkgSize, 700u);
  EXPECT_EQ(out.uiRcVbvRate, 30u);
  EXPECT_EQ(out.uiGop, 15u);

  struct Case {
    Bytes qos;
    std::uint32_t gop, fecType, iFec, spFec, mtu;
  } cases[] = {
      {{25}, 25, 1, 20, 20, 1000},
      {{25, 2, 30, 40, 140}, 25, 2, 30, 40, 1400},
  };
  for (const Case& c : cases) {
    auto q = Push();
    Set(q.Get(), 11, c.qos);
    MEVideoParam p;
    ASSERT_TRUE(s.OnRecv0x1BScPush(q.Get(), &p));
    EXPECT_EQ(p.uiGop, c.gop);
    EXPECT_EQ(p.uiFecType, c.fecType);
    EXPECT_EQ(p.uiIFecPrecent, c.iFec);
    EXPECT_EQ(p.uiSPFecPercent, c.spFec);
    EXPECT_EQ(p.uiIMtu, c.mtu);
    EXPECT_EQ(p.uiSPMtu, c.mtu);
    EXPECT_EQ(p.uiPMtu, c.mtu);
  }
}

TEST_F(QosStrategyTest, FlowControlPushSwitchesToHelloEnds) {
  CVideoQosStrategy s;
  auto first = Push();
  first->dwFlags = EAOF_H264ENC;
  Set(first.Get(), 3, {0x30});
  MEVideoParam decided;
  ASSERT_TRUE(s.OnRecv0x1BScPush(first.Get(), &decided));
  MEVideoParam hello;
  EXPECT_FALSE(s.OnHelloEnd(50, 0, &hello));  // server-driven: hello ends change nothing

  auto udt = Push();
  Set(udt.Get(), 18, {1});
  Set(udt.Get(), 25, UdtQos(2, {{320, 240, 200, 15}, {640, 480, 500, 15}}));
  udt->dwFlags = EAOF_H264ENC;
  Set(udt.Get(), 3, {0x10});
  MEVideoParam out;
  EXPECT_FALSE(s.OnRecv0x1BScPush(udt.Get(), &out));
  EXPECT_TRUE(s.UsesLocalFlowCtrl());
  EXPECT_TRUE(s.FlowCtrl().UdtMode());
  ASSERT_EQ(s.EncList().size(), 2u);
  MEVideoParam start;
  ASSERT_TRUE(s.GetStartParam(&start, 0));
  EXPECT_EQ(start, decided);  // the last copy is unchanged

  // A later block still updates the list (and a different list restarts the target).
  auto again = Push();
  Set(again.Get(), 25, UdtQos(2, {{320, 240, 200, 15}}));
  EXPECT_FALSE(s.OnRecv0x1BScPush(again.Get(), &out));
  EXPECT_EQ(s.EncList().size(), 1u);
  // A list shorter than its count announces is not taken.
  Bytes cut = UdtQos(2, {{320, 240, 200, 15}, {640, 480, 500, 15}});
  cut.resize(cut.size() - 1);
  Set(again.Get(), 25, cut);
  EXPECT_FALSE(s.OnRecv0x1BScPush(again.Get(), &out));
  EXPECT_EQ(s.EncList().size(), 1u);

  // Hello ends: a new result applies; the same result and loss does not; the same result with
  // another loss does.
  MEVideoParam p;
  ASSERT_TRUE(s.OnHelloEnd(50, 0, &p));
  EXPECT_EQ(p.big.codec, 5);
  EXPECT_EQ(p.big.width, 320u);
  EXPECT_EQ(p.uiIMtu, 1300u);
  EXPECT_FALSE(s.OnHelloEnd(50, 0, &p));  // paced: same result, same loss
  EXPECT_TRUE(s.OnHelloEnd(50, 1, &p));
  ASSERT_TRUE(s.GetStartParam(&start, 0));
  EXPECT_EQ(start, p);
}

TEST_F(QosStrategyTest, LossLevelsSetFecPackets) {
  struct Case {
    std::uint16_t loss;
    std::uint32_t i, sp, p, iSize;
  } cases[] = {{799, 2, 1, 0, 700}, {800, 3, 2, 1, 600}, {1800, 3, 3, 2, 600}};
  for (const Case& c : cases) {
    CVideoQosStrategy s;
    auto udt = Push();
    Set(udt.Get(), 25, UdtQos(2, {}));
    MEVideoParam out;
    s.OnRecv0x1BScPush(udt.Get(), &out);
    ASSERT_TRUE(s.OnHelloEnd(50, c.loss, &out)) << c.loss;
    EXPECT_EQ(out.uiIFecMinPkg, c.i) << c.loss;
    EXPECT_EQ(out.uiSPFecMinPkg, c.sp) << c.loss;
    EXPECT_EQ(out.uiPFecMinPkg, c.p) << c.loss;
    EXPECT_EQ(out.uiIMinPkgSize, c.iSize) << c.loss;
  }
}

TEST_F(QosStrategyTest, EncoderListChoiceByRateAndCameraAbility) {
  struct Case {
    std::uint32_t camera, bitrate;
    std::vector<VideoEncListEntry> list;
    std::uint32_t bigWidth, smallWidth;
  } cases[] = {
      {0, 450, {{320, 240, 200, 15}, {640, 480, 500, 15}}, 320, 0},
      {0, 600, {{320, 240, 200, 15}, {640, 480, 500, 15}}, 320, 0},  // 640x480 needs 0xF0000
      {1, 600, {{320, 240, 200, 15}, {640, 480, 500, 15}}, 640, 0},
      {0, 90, {{192, 144, 80, 10}, {320, 240, 200, 15}}, 0, 192},  // mini only
      {0, 100, {{120, 90, 50, 10}}, 7, 0},                        // too small: unchanged
  };
  for (const Case& c : cases) {
    CVideoQosStrategy s;
    s.SetCameraAbility(c.camera);
    auto udt = Push();
    Set(udt.Get(), 25, UdtQos(2, c.list));
    MEVideoParam out;
    s.OnRecv0x1BScPush(udt.Get(), &out);
    out.big.width = 7;
    out.big.bitrate = 123;
    s.SetVideoParam(c.bitrate, &out);
    EXPECT_EQ(out.big.width, c.bigWidth) << c.camera << "/" << c.bitrate;
    if (c.smallWidth != 0) {
      EXPECT_EQ(out.big.codec, 1);
      EXPECT_EQ(out.small.width, c.smallWidth);
      EXPECT_EQ(out.small.bitrate, c.bitrate);
      EXPECT_EQ(out.small.codec, 5);
      EXPECT_EQ(out.small.maxQP, 42u);
    } else if (c.bigWidth != 7) {
      EXPECT_EQ(out.big.codec, 5);
      EXPECT_EQ(out.big.bitrate, 123u);  // the caller's value stays
      EXPECT_EQ(out.small.codec, 1);
    }
  }
}

TEST_F(QosStrategyTest, FillVideoLimitMasksByCpuAndCamera) {
  struct Case {
    std::uint16_t cpu;
    std::uint32_t camera, h264Enc, vp8Enc, h264Dec, vp8Dec;
  } cases[] = {
      {11, 0, 0x0F0F, 0x0F0F, 0x0FFF, 0x0FFF},
      {12, 0, 0x0FFF, 0x0FFF, 0xFFFF, 0xFFFF},
      {39, 0, 0xFFFF, 0xFFFF, 0xFFFFFF, 0xFFFF},
      {40, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF},  // camera 0 keeps 0xFFFF
      {40, 1, 0xFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF},
      {40, 2, 0xFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF},
  };
  int logic = 0;
  for (const Case& c : cases) {
    CVideoQosStrategy s;
    s.SetCPUVideoAbility(c.cpu);
    s.SetCameraAbility(c.camera);
    auto option = Push();
    EXPECT_EQ(s.FillVideoLimit(0, option.Get(), nullptr), 0);  // no video logic
    ASSERT_EQ(s.FillVideoLimit(0, option.Get(), &logic), 1);
    EXPECT_EQ(option->dwFlags, 0x1Eu);
    EXPECT_EQ(Mask(option->bufItem[3]), c.h264Enc) << c.cpu << "/" << c.camera;
    EXPECT_EQ(Mask(option->bufItem[2]), c.vp8Enc) << c.cpu;
    EXPECT_EQ(Mask(option->bufItem[5]), c.h264Dec) << c.cpu;
    EXPECT_EQ(Mask(option->bufItem[4]), c.vp8Dec) << c.cpu;
    EXPECT_EQ(Mask(option->stVideo.bufValue[3]), c.h264Dec);
  }
}

TEST_F(QosStrategyTest, ConferenceStrategyRunsOnLocalFlowOnly) {
  auto* engine = new avengine_test::FakeMediaEngine;
  CConferenceQosStrategy s;
  s.SetMediaEngine(engine);
  EXPECT_EQ(engine->Calls(), (std::vector<std::string>{"EnableEncOption", "SetEncFitToLimit(1)",
                                                       "SetEncOptionValue(200)",
                                                       "SetEncOptionFlag(1)"}));
  engine->Release();

  // Before the start parameters: hello ends do nothing, a push is stored but not applied.
  MEVideoParam out;
  EXPECT_FALSE(s.OnHelloEnd(50, 0, &out));
  auto push = Push();
  Set(push.Get(), 19, {100, 0, 200, 0, 90, 0, 5, 0});  // 8 bytes: four members
  EXPECT_FALSE(s.OnRecv0x1BScPush(push.Get(), &out));
  EXPECT_EQ(s.Pushed().wDefaultRate, 100);
  EXPECT_EQ(s.Pushed().wAdjustPeriod, 5);
  EXPECT_EQ(s.Pushed().wGop, 0);  // not reached: zero
  EXPECT_EQ(s.FlowCtrl().AdjustParam().wDefaultRate, 160);

  // A switch that is on turns local flow off for good.
  {
    CConferenceQosStrategy off;
    ASSERT_TRUE(off.GetStartParam(&out, 1));
    EXPECT_FALSE(off.OnHelloEnd(50, 0, &out));
  }

  ASSERT_TRUE(s.GetStartParam(&out, 0));
  EXPECT_EQ(out.big.codec, 5);
  EXPECT_EQ(out.big.gop, 5u);
  EXPECT_EQ(out.big.width, 1920u);
  EXPECT_EQ(out.uiEncMode, 1u);  // 1920 x 1080 is above 691200
  EXPECT_EQ(out.uiSPMtu, 1350u);
  EXPECT_FALSE(s.SetEncodeParam({1920, 1080, 5, 1}, &out));  // the request in force

  struct Case {
    std::uint16_t loss;
    std::uint32_t i, sp, p, iSize;
  } cases[] = {{499, 2, 1, 0, 600}, {1999, 3, 2, 1, 500}, {2000, 4, 3, 2, 500}};
  for (const Case& c : cases) {
    clock_.advanceMs(6000);
    MEVideoParam p;
    ASSERT_TRUE(s.OnHelloEnd(50, c.loss, &p)) << c.loss;
    EXPECT_EQ(p.uiIFecMinPkg, c.i) << c.loss;
    EXPECT_EQ(p.uiSPFecMinPkg, c.sp) << c.loss;
    EXPECT_EQ(p.uiPFecMinPkg, c.p) << c.loss;
    EXPECT_EQ(p.uiIMinPkgSize, c.iSize) << c.loss;
  }

  // Size requests: 960 x 720 is not above 691200.
  ASSERT_TRUE(s.SetEncodeParam({960, 720, 10, 2}, &out));
  clock_.advanceMs(6000);
  MEVideoParam p;
  ASSERT_TRUE(s.OnHelloEnd(50, 100, &p));
  EXPECT_EQ(p.big.width, 960u);
  EXPECT_EQ(p.uiEncMode, 0u);
  std::int32_t mode = 0;
  s.GetFlowCtrlState(&mode);
  EXPECT_EQ(mode, 2);

  // A pushed record in mode 3 takes the controller's size.
  ASSERT_TRUE(s.SetEncodeParam({1280, 720, 5, 3}, &out));
  MEVideoParam pushed;
  pushed.big.width = 1;
  EXPECT_TRUE(s.AdjustFlowCtrl(&pushed, 0));
  EXPECT_EQ(pushed.big.width, 1280u);
  EXPECT_EQ(pushed.big.height, 720u);
}

TEST_F(QosStrategyTest, ProductFactoryMakesBothKinds) {
  auto& registry = platform::ComponentRegistry::instance();
  registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, nullptr);
  RegisterVideoQosStrategyFactory();
  IVideoQosStrategy* main = CreateVideoQosStrategy(VideoQosKind::kMainVideo);
  IVideoQosStrategy* conf = CreateVideoQosStrategy(VideoQosKind::kConference);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(conf, nullptr);
  EXPECT_NE(dynamic_cast<CVideoQosStrategy*>(main), nullptr);
  EXPECT_NE(dynamic_cast<CConferenceQosStrategy*>(conf), nullptr);
  main->Release();
  conf->Release();
  registry.put<IVideoQosStrategyFactory>(kVideoQosStrategyFactoryName, nullptr);
}

}  // namespace
}  // namespace morvane::av
