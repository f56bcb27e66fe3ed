// The audio device manager: the fixed enumeration, selections with one running operation per
// type, device states, completions handed to the application on the main loop, loss reports and
// the operating flags when a completion comes late or never.

#include <gtest/gtest.h>

#include <thread>

#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::AudNeighbours;
using morvane::av::AVAudioDeviceMgrImpl;
using morvane::av::AVDevice;
using morvane::av::AVDeviceMgr;

constexpr char kAdmMic[] = "\\audio\\mic";
constexpr char kAdmPlayer[] = "\\audio\\player";
constexpr char kAdmAcc[] = "\\audio\\accompany";

struct AdmOp {
  int oper;
  std::string id;
  int ret;
  bool onMain;
};

class AdmInit : public morvane::av::AVCallback {
 public:
  void OnComplete(std::int32_t code, const std::string&) override { codes.push_back(code); }
  std::vector<int> codes;
};

class AdmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    mgr = AVAudioDeviceMgrImpl::Create();
    n.context->mgr = mgr;
    mgr->SetDeviceOperationCallback(&AdmFixture::OnOp, this);
    mgr->Init(init);
  }
  void TearDown() override {
    n.logic->Join();
    TestMainThread::get().drain();
    n.context->mgr = nullptr;
    mgr->Release();
    init->Release();
  }
  static void OnOp(AVDeviceMgr*, std::int32_t oper, const std::string& id, std::int32_t ret,
                   void* data) {
    static_cast<AdmFixture*>(data)->ops.push_back({oper, id, ret, morvane::av::IsOnMainThread()});
  }
  // Waits for the logic's report to reach the application's callback.
  bool AwaitOps(std::size_t count) {
    n.logic->Join();
    return TestMainThread::get().runUntil([&] { return ops.size() >= count; });
  }
  std::vector<std::string> Ids(bool output, bool selected) {
    std::vector<std::string> ids;
    int count = output
                    ? (selected ? mgr->GetSelectedOutputDeviceCount() : mgr->GetOutputDeviceCount())
                    : (selected ? mgr->GetSelectedInputDeviceCount() : mgr->GetInputDeviceCount());
    for (int i = 0; i < count; ++i) {
      AVDevice* d = output ? (selected ? mgr->GetSelectedOutputDevice(i) : mgr->GetOutputDevice(i))
                           : (selected ? mgr->GetSelectedInputDevice(i) : mgr->GetInputDevice(i));
      ids.push_back(d->GetId());
    }
    return ids;
  }

  AudNeighbours n;
  AdmInit* init = new AdmInit();
  AVAudioDeviceMgrImpl* mgr = nullptr;
  std::vector<AdmOp> ops;
};

TEST_F(AdmFixture, InitMakesMicAccompanimentAndPlayerAndTwiceAnswers1003) {
  EXPECT_EQ(init->codes, std::vector<int>{0});
  EXPECT_EQ(Ids(false, false), (std::vector<std::string>{kAdmMic, kAdmAcc}));
  EXPECT_EQ(Ids(true, false), std::vector<std::string>{kAdmPlayer});
  EXPECT_EQ(mgr->GetDeviceById(kAdmMic)->GetInfo().name, "Mic");
  EXPECT_EQ(mgr->GetDeviceById(kAdmPlayer)->GetInfo().description, "Player");
  EXPECT_EQ(mgr->GetDeviceById(kAdmAcc)->GetInfo().name, kAdmAcc);
  EXPECT_EQ(mgr->GetDeviceById(kAdmAcc)->GetInfo().description, "");

  mgr->Init(init);
  EXPECT_EQ(init->codes, (std::vector<int>{0, 1003}));
  EXPECT_EQ(mgr->GetInputDeviceCount(), 2);
}

TEST_F(AdmFixture, MicSelectionRunsUntilItsCompletionArrivesOnTheMainLoop) {
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, true), 0);
  EXPECT_TRUE(mgr->GetDeviceById(kAdmMic)->IsSelected());
  EXPECT_EQ(Ids(false, true), std::vector<std::string>{kAdmMic});
  EXPECT_EQ(mgr->GetDeviceState(kAdmMic), 2);
  // A second selection of the type while the first runs.
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, false), 1002);

  // The logic reported from a thread of its own; the application hears it once, on the loop.
  ASSERT_TRUE(AwaitOps(1));
  TestMainThread::get().drain();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].oper, 1);
  EXPECT_EQ(ops[0].id, kAdmMic);
  EXPECT_EQ(ops[0].ret, 0);
  EXPECT_TRUE(ops[0].onMain);
  EXPECT_EQ(mgr->GetDeviceState(kAdmMic), 1);
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, true), 1003);  // already selected
}

TEST_F(AdmFixture, SelectionChecksAndStates) {
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, false), 1003);  // not selected
  EXPECT_EQ(mgr->SelectOutputDevice(kAdmMic, true), 1301);
  EXPECT_EQ(mgr->SelectInputDevice(kAdmPlayer, true), 1301);
  EXPECT_EQ(mgr->SelectInputDevice("\\audio\\none", true), 1301);
  EXPECT_EQ(mgr->GetDeviceState(kAdmAcc), 3);
  EXPECT_EQ(mgr->GetDeviceState("\\audio\\none"), 3);
  EXPECT_EQ(mgr->GetDeviceState(kAdmPlayer), 0);

  // The accompaniment refuses (source type 0: 1) and stays unselected, its type free again.
  EXPECT_EQ(mgr->SelectInputDevice(kAdmAcc, true), 1);
  EXPECT_FALSE(mgr->GetDeviceById(kAdmAcc)->IsSelected());
  EXPECT_EQ(mgr->SelectInputDevice(kAdmAcc, true), 1);

  n.context->inRoom = false;
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, true), 1201);
  n.context->inRoom = true;
  int offMain = 0;
  std::thread worker([&] { offMain = mgr->SelectInputDevice(kAdmMic, true); });
  worker.join();
  EXPECT_EQ(offMain, 1007);
  // A refused Enable (no audio logic: 1201) leaves the type free.
  n.DropLogic();
  EXPECT_EQ(mgr->SelectOutputDevice(kAdmPlayer, true), 1201);
  EXPECT_EQ(mgr->GetDeviceState(kAdmPlayer), 0);
  EXPECT_TRUE(ops.empty());
}

TEST_F(AdmFixture, ClearSelectedOutputUnselectsThePlayerWithoutDisablingIt) {
  ASSERT_EQ(mgr->SelectOutputDevice(kAdmPlayer, true), 0);
  ASSERT_TRUE(AwaitOps(1));
  const std::size_t calls = n.logic->Calls().size();
  mgr->ClearSelectedDevice(true);
  EXPECT_FALSE(mgr->GetDeviceById(kAdmPlayer)->IsSelected());
  EXPECT_EQ(mgr->GetSelectedOutputDeviceCount(), 0);
  EXPECT_EQ(n.logic->Calls().size(), calls);  // no StopPlay: playout goes on
}

TEST_F(AdmFixture, UninitEmptiesEverythingOnce) {
  ASSERT_EQ(mgr->SelectInputDevice(kAdmMic, true), 0);
  ASSERT_TRUE(AwaitOps(1));
  EXPECT_EQ(mgr->Uninit(), 0);
  EXPECT_EQ(mgr->GetOutputDeviceCount(), 0);
  EXPECT_EQ(mgr->GetSelectedInputDeviceCount(), 0);
  EXPECT_EQ(mgr->GetDeviceById(kAdmMic), nullptr);
  EXPECT_FALSE(mgr->IsInited());
  EXPECT_EQ(mgr->Uninit(), 1003);
  // A new Init makes the devices anew, none selected.
  mgr->Init(init);
  EXPECT_EQ(mgr->GetInputDeviceCount(), 2);
  EXPECT_FALSE(mgr->GetDeviceById(kAdmMic)->IsSelected());
}

TEST_F(AdmFixture, LossOfTheSelectedMicDisablesRemovesAndQueuesIt) {
  ASSERT_EQ(mgr->SelectInputDevice(kAdmMic, true), 0);
  ASSERT_TRUE(AwaitOps(1));
  mgr->OnCurrentDeviceUnuseable(1, "USB Mic", kAdmMic);
  EXPECT_EQ(n.logic->Calls(),
            (std::vector<std::string>{"StartRecord", "StopRecord", "EnumDevice"}));
  EXPECT_EQ(mgr->GetInputDeviceCount(), 1);
  EXPECT_EQ(mgr->GetSelectedInputDeviceCount(), 0);
  ASSERT_EQ(mgr->UnusableQueueForTesting().size(), 1u);
  const auto& record = mgr->UnusableQueueForTesting().front();
  EXPECT_EQ(record.kind, 1);
  EXPECT_EQ(record.name, "USB Mic");
  EXPECT_EQ(record.guid, kAdmMic);
  EXPECT_TRUE(record.is_current);
  EXPECT_FALSE(record.is_new);

  // An arrival naming no device stays at the front of its queue at the drain tick.
  mgr->OnNewDeviceAdded(0, "Phones", "\\audio\\phones");
  mgr->OnTimer(AVAudioDeviceMgrImpl::kDrainTimerId);
  EXPECT_EQ(mgr->NewDeviceQueueSizeForTesting(), 1u);
  EXPECT_TRUE(mgr->UnusableQueueForTesting().empty());
}

TEST_F(AdmFixture, LateOrMissingCompletionsLeaveTheMicSelectableAgain) {
  // A completion after the room was left: not handed on, but the type is free again.
  ASSERT_EQ(mgr->SelectInputDevice(kAdmMic, true), 0);
  n.logic->Join();
  n.context->inRoom = false;
  TestMainThread::get().drain();
  EXPECT_TRUE(ops.empty());
  n.context->inRoom = true;
  EXPECT_EQ(mgr->GetDeviceState(kAdmMic), 1);
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, false), 0);
  ASSERT_TRUE(AwaitOps(1));

  // A room exit with a start still pending (the completion never comes).
  n.logic->report = false;
  ASSERT_EQ(mgr->SelectInputDevice(kAdmMic, true), 0);
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, false), 1002);
  mgr->ReleaseOperatingFlags();
  EXPECT_EQ(mgr->SelectInputDevice(kAdmMic, false), 0);
}

}  // namespace
