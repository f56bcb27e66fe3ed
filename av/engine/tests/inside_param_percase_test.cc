// The inside parameter bridge: read-and-reset averages, the skip rate counted only while a media
// engine is registered, the skip tables handed down only when they hold entries, and the bridge
// between the UDT layer and the media engine's inside parameters, opened and closed by the video
// logic that gets and loses its engine (as the session's room does it).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "av/engine/tests/support/AvLogicFakes.h"
#include "av/engine/tests/support/AvLogicFixtures.h"
#include "av/engine/tests/support/UdtRecvTestSupport.h"

namespace {

using namespace morvane::av;

class InsideParamTest : public avengine_test::VideoFakesFixture {
 protected:
  void SetUp() override {
    VideoFakesFixture::SetUp();
    // The bridge registers itself with the UDT parameters when it is built: first the reset.
    udtns::CUDTInsideParam::GetInstance().ResetAllForTesting();
    bridge_ = CAVGInsideParam::GetInstance();
    bridge_->ResetForTesting();
  }
  void TearDown() override {
    Unregister();
    if (engine_ != nullptr) engine_->Release();
    VideoFakesFixture::TearDown();
  }
  // The room's video logic gets an engine (`engine` false: the logic of a session without one).
  void Register(bool engine = true) {
    if (engine && engine_ == nullptr) engine_ = new avengine_test::FakeMediaEngine;
    logic_ = new CAVGVideoLogic;
    ASSERT_TRUE(logic_->Create(engine ? engine_ : nullptr, proxy_, nullptr));
  }
  // ... and loses it at the session's close.
  void Unregister() {
    if (logic_ == nullptr) return;
    logic_->Destroy();
    avengine_test::SyncTaskThread();
    logic_->Release();
    avengine_test::SyncTaskThread();
    logic_ = nullptr;
  }

  CAVGInsideParam* bridge_ = nullptr;
  avengine_test::FakeMediaEngine* engine_ = nullptr;
  CAVGVideoLogic* logic_ = nullptr;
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
  // A video logic without an engine registers none; its close keeps the figures (no reset).
  bridge_->SetSendLossInfo(30, 100, 90, 10, false);
  Register(/*engine=*/false);
  bridge_->SetCongestionSkipInfo(true, 1, 12);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 0u);
  Unregister();
  std::uint32_t packets = 0, delivered = 0, resends = 0;
  EXPECT_EQ(bridge_->GetSendLossInfo(&packets, &delivered, &resends), 30u);
  EXPECT_EQ(packets, 100u);
  // Closing one that had an engine resets them.
  Register();
  Unregister();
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
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                   std::int32_t subDiff) override {
    syncs.emplace_back(tinyId, mainDiff, minDiff, subDiff);
  }
  std::vector<std::uint64_t> senders;
  std::vector<std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>> syncs;
};

std::tuple<bool, std::uint32_t, std::uint32_t> Skip() {
  const MECongestionSkipInfo s = CMEInsideParam::GetInstance()->GetCongestionSkipInfo();
  return {s.skip, s.framesLeft, s.framesTotal};
}

// While the room's video logic holds an engine, the UDT sender's skip decision reaches the
// encoders' inside parameters and the media engine reaches the UDT layer (the fast-send mode, sync
// differences); the logic's close cuts both ways and lifts the last decision, so that the next
// room (perhaps one without UDT, which never decides) does not start out skipping.
TEST_F(InsideParamTest, TheVideoLogicOpensTheBridgeWhileItHoldsItsEngine) {
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  OverflowRecordingRecv recv;
  udt.RegisterRecv(&recv);
  udt.SetUDTMode(4);  // fast send
  udt.ReportSkip(true, 1, 12);
  EXPECT_EQ(Skip(), std::make_tuple(false, 0u, 0u)) << "no engine yet";
  EXPECT_FALSE(CMEInsideParam::GetInstance()->GetUDTModeFlag());

  Register();
  udt.ReportSkip(true, 1, 12);
  EXPECT_EQ(Skip(), std::make_tuple(true, 1u, 12u));
  EXPECT_TRUE(CMEInsideParam::GetInstance()->GetUDTModeFlag());
  CMEInsideParam::GetInstance()->SetSyncDiff(0x42, 80, 20, -10);
  EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 9166u);

  Unregister();
  EXPECT_EQ(Skip(), std::make_tuple(false, 0u, 0u)) << "lifted with the engine";
  EXPECT_FALSE(CMEInsideParam::GetInstance()->GetUDTModeFlag());
  udt.ReportSkip(true, 1, 3);
  CMEInsideParam::GetInstance()->SetSyncDiff(0x43, 1, 1, 1);
  EXPECT_EQ(Skip(), std::make_tuple(false, 0u, 0u));
  udt.RegisterRecv(nullptr);
  EXPECT_THAT(recv.syncs, ::testing::ElementsAre(std::make_tuple(0x42ull, 80, 20, -10)));
}

// A video jitter buffer's overflow travels media engine -> bridge -> UDT parameters -> receiver,
// which must see that buffer's sender; nothing reaches it once the engine is gone.
TEST_F(InsideParamTest, VideoBufferOverflowReachesTheUdtReceiverWithItsSender) {
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  OverflowRecordingRecv recv;
  udt.RegisterRecv(&recv);
  Register();
  EXPECT_TRUE(CMEInsideParam::GetInstance()->NotifyVideoBufferOverflow(0x1122334455667788ull));
  Unregister();
  EXPECT_FALSE(CMEInsideParam::GetInstance()->NotifyVideoBufferOverflow(9));
  udt.RegisterRecv(nullptr);
  EXPECT_EQ(recv.senders, std::vector<std::uint64_t>{0x1122334455667788ull});
}

// Sessions live side by side in one process and share the bridge: a session's close takes back
// its own engine's registration only, whichever registered first and whether or not the other
// has an engine; the bridge closes with the last registration.
TEST_F(InsideParamTest, ASessionsCloseLeavesAnotherSessionsEngineRegistered) {
  struct Case {
    const char* name;
    bool otherHasEngine;
    bool otherClosesFirst;
  };
  const Case cases[] = {
      {"the later session closes first", true, true},
      {"the earlier session closes first", true, false},
      {"a session without an engine comes and goes", false, true},
  };
  auto& udt = udtns::CUDTInsideParam::GetInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    udt.SetUDTMode(4);  // fast send
    auto* otherEngine = c.otherHasEngine ? new avengine_test::FakeMediaEngine : nullptr;
    Register();
    auto* other = new CAVGVideoLogic;
    ASSERT_TRUE(other->Create(otherEngine, proxy_, nullptr));
    auto closeOther = [&other] {
      other->Destroy();
      avengine_test::SyncTaskThread();
      other->Release();
      avengine_test::SyncTaskThread();
      other = nullptr;
    };
    if (c.otherClosesFirst) {
      closeOther();
    } else {
      Unregister();
    }
    udt.ReportSkip(true, 1, 12);
    EXPECT_EQ(Skip(), std::make_tuple(true, 1u, 12u)) << "the remaining session hears decisions";
    EXPECT_TRUE(CMEInsideParam::GetInstance()->GetUDTModeFlag());
    EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 9166u);

    if (other != nullptr) closeOther();
    Unregister();
    EXPECT_EQ(Skip(), std::make_tuple(false, 0u, 0u)) << "lifted with the last engine";
    EXPECT_FALSE(CMEInsideParam::GetInstance()->GetUDTModeFlag());
    udt.ReportSkip(true, 1, 12);
    EXPECT_EQ(bridge_->GetAvgSkipFrameRate(), 0u);
    if (otherEngine != nullptr) otherEngine->Release();
  }
}

// The skip decision the bridge hands to the media engine is logged there, and the application's
// log callback runs on the logging thread: the bridge's lock must not be held then (a callback
// that asks the bridge for its figures would wait on it for ever).
TEST_F(InsideParamTest, TheApplicationsLogCallbackRunsWithoutTheBridgesLock) {
  std::atomic<int> skipLines{0};
  std::atomic<int> underLock{0};
  LogWriter::LineCallback callback = [&](const char* line, int) {
    if (std::strstr(line, "SetCongestionSkipInfo SkipFlag[1]") == nullptr) return;
    ++skipLines;
    std::thread probe([&] {
      if (bridge_->LockHeldForTesting()) ++underLock;
    });
    probe.join();
  };
  const std::string dir = ::testing::TempDir() + "inside_param_log";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(LogWriter::GetInstance()->Open(true, false, dir, nullptr,
                                             LogWriter::kDefaultMaxFileSize, callback));
  Register();
  main_->clock().advanceMs(5000);  // the media engine logs a decision at most every 2 s
  udtns::CUDTInsideParam::GetInstance().ReportSkip(true, 1, 12);
  LogWriter::GetInstance()->Open(false, false, dir, nullptr, LogWriter::kDefaultMaxFileSize,
                                 nullptr);
  EXPECT_EQ(skipLines.load(), 1);
  EXPECT_EQ(underLock.load(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
