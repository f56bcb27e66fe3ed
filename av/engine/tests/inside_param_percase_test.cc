// The inside parameter bridge: read-and-reset averages, the skip rate counted only while a media
// engine is registered, and the skip tables handed down only when they hold entries.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "av/client/tests/support/TestMainThread.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"
#include "av/engine/tests/support/AvLogicFakes.h"

namespace {

using namespace morvane::av;

class InsideParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avclient_test::TestMainThread::get();
    bridge_ = CAVGInsideParam::GetInstance();
    bridge_->ResetForTesting();
    udtns::CUDTInsideParam::GetInstance().ResetAllForTesting();
  }
  void TearDown() override {
    bridge_->SetMediaEngine(nullptr);
    if (engine_ != nullptr) engine_->Release();
  }
  void Register() {
    engine_ = new avengine_test::FakeMediaEngine;
    bridge_->SetMediaEngine(engine_);
  }

  CAVGInsideParam* bridge_ = nullptr;
  avengine_test::FakeMediaEngine* engine_ = nullptr;
};

TEST_F(InsideParamTest, AveragesReadTheValueThenZero) {
  EXPECT_EQ(bridge_->GetAvgUnsendData(), 0u);
  bridge_->SetSendBufferLength(10);
  bridge_->SetSendBufferLength(21);
  EXPECT_EQ(bridge_->GetAvgUnsendData(), 15u);
  EXPECT_EQ(bridge_->GetAvgUnsendData(), 0u);
  Register();
  bridge_->SetCongestionSkipInfo(true, 1, 12);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 9166u);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 0u);
  // A report without skipping counts as a sample of 0.
  bridge_->SetCongestionSkipInfo(true, 1, 12);
  bridge_->SetCongestionSkipInfo(false, 0, 0);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 4583u);
}

TEST_F(InsideParamTest, SkipReportsWithoutAnEngineAreNotCounted) {
  bridge_->SetCongestionSkipInfo(true, 1, 12);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 0u);
  // Dropping an engine that was never registered keeps the figures (no reset).
  bridge_->SetSendLossInfo(30, 100, 90, 10, false);
  bridge_->SetMediaEngine(nullptr);
  std::uint32_t packets = 0, delivered = 0, resends = 0;
  EXPECT_EQ(bridge_->GetSendLossInfo(&packets, &delivered, &resends), 30u);
  EXPECT_EQ(packets, 100u);
  // Dropping a registered one resets them.
  Register();
  bridge_->SetMediaEngine(nullptr);
  EXPECT_EQ(bridge_->GetSendLossInfo(&packets, &delivered, &resends), 0u);
}

TEST_F(InsideParamTest, EmptySkipTablesAreIgnored) {
  const udtns::UDTSkipInfo table[2] = {{100, 1, 2}, {400, 1, 4}};
  bridge_->SetSkipInfoTable(table, 2, false);
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  ASSERT_EQ(udt.GetSkipTable(false).size(), 2u);
  bridge_->SetSkipInfoTable(table, 0, false);
  bridge_->SetSkipInfoTable(nullptr, 2, false);
  EXPECT_EQ(udt.GetSkipTable(false).size(), 2u);
  EXPECT_TRUE(udt.GetSkipTable(true).empty());
}

class OverflowRecordingRecv final : public udtns::testing::UdtNullRecv {
 public:
  void SetRecvObject(std::uint64_t uin) override { senders.push_back(uin); }
  std::vector<std::uint64_t> senders;
};

// A video jitter buffer's overflow travels media engine -> bridge -> UDT parameters -> receiver,
// which must see that buffer's sender; nothing reaches it once the engine is gone.
TEST_F(InsideParamTest, VideoBufferOverflowReachesTheUdtReceiverWithItsSender) {
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  OverflowRecordingRecv recv;
  udt.RegisterRecv(&recv);
  Register();
  EXPECT_TRUE(CMEInsideParam::GetInstance()->NotifyVideoBufferOverflow(0x1122334455667788ull));
  bridge_->SetMediaEngine(nullptr);
  EXPECT_FALSE(CMEInsideParam::GetInstance()->NotifyVideoBufferOverflow(9));
  udt.RegisterRecv(nullptr);
  EXPECT_EQ(recv.senders, std::vector<std::uint64_t>{0x1122334455667788ull});
}

}  // namespace
