// The audio control's data callbacks and external audio: registration rules, what the table
// functions hand the application and back to the engine (blocks from the engine's own thread),
// and a control destroyed while the engine still delivers.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "av/client/tests/support/TestMainThread.h"

namespace {

using avclient_test::AudNeighbours;
using avclient_test::AvLogLines;
using avclient_test::TestMainThread;
using morvane::av::AudioFrame;
using morvane::av::AVAudioCtrlImpl;

class AdtReceiver : public morvane::av::IAVAudioFrameReceivedDelegate {
 public:
  explicit AdtReceiver(std::function<std::int32_t(AudioFrame*)> fn) : fn_(std::move(fn)) {}
  std::int32_t OnAudioFrameReceived(AudioFrame* frame, std::int32_t srcType) override {
    ++calls;
    lastSource = srcType;
    last = *frame;
    return fn_ ? fn_(frame) : 0;
  }
  std::atomic<int> calls{0};
  std::int32_t lastSource = -1;
  AudioFrame last;

 private:
  std::function<std::int32_t(AudioFrame*)> fn_;
};

class AdataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    ctrl = new AVAudioCtrlImpl();
  }
  void TearDown() override {
    if (ctrl != nullptr) ctrl->Release();
    for (AdtReceiver* r : receivers) r->Release();
  }
  AdtReceiver* Receiver(std::function<std::int32_t(AudioFrame*)> fn = nullptr) {
    receivers.push_back(new AdtReceiver(std::move(fn)));
    return receivers.back();
  }

  AvLogLines log;
  AudNeighbours n;
  AVAudioCtrlImpl* ctrl = nullptr;
  std::vector<AdtReceiver*> receivers;
};

TEST_F(AdataFixture, RegistrationRules) {
  EXPECT_EQ(ctrl->RegistAudioDataCallback(9, Receiver()), 1);
  EXPECT_EQ(ctrl->RegistAudioDataCallback(8, Receiver()), 1004);
  EXPECT_EQ(log.Count("on windows, callback is not allowed to set"), 1);

  AdtReceiver* first = Receiver();
  AdtReceiver* second = Receiver();
  EXPECT_EQ(ctrl->RegistAudioDataCallback(2, first), 0);
  EXPECT_EQ(ctrl->RegistAudioDataCallback(2, second), 0);
  EXPECT_EQ(n.logic->Registered(2), 1u);
  std::vector<std::uint8_t> block(320);
  n.logic->Deliver(2, block);
  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(second->calls, 1);

  // Never registered: the engine's refusal, the slot as it was.
  EXPECT_EQ(ctrl->UnregistAudioDataCallback(3), 1);
  EXPECT_EQ(ctrl->UnregistAudioDataCallback(2), 0);
  EXPECT_EQ(n.logic->Registered(2), 0u);

  EXPECT_EQ(ctrl->SetAudioDataVolume(8, 0.5f), 1);
  EXPECT_EQ(ctrl->SetAudioDataVolume(7, 0.5f), 0);

  n.DropLogic();
  EXPECT_EQ(ctrl->UnregistAudioDataCallbackAll(), 1201);
  EXPECT_EQ(ctrl->RegistAudioDataCallback(0, Receiver()), 1);
  n.context->entered = false;
  EXPECT_EQ(ctrl->RegistAudioDataCallback(0, Receiver()), 1201);
}

TEST_F(AdataFixture, SourcesThatHandBackTakeTheLengthNeverAboveTheBlock) {
  auto halve = [](AudioFrame* f) {
    f->data_size /= 2;
    return 0;
  };
  auto grow = [](AudioFrame* f) {
    f->data_size *= 4;
    return 0;
  };
  ASSERT_EQ(ctrl->RegistAudioDataCallback(1, Receiver(halve)), 0);
  ASSERT_EQ(ctrl->RegistAudioDataCallback(0, Receiver(halve)), 0);
  ASSERT_EQ(ctrl->RegistAudioDataCallback(3, Receiver(grow)), 0);
  std::vector<std::uint8_t> block(640);
  EXPECT_EQ(n.logic->Deliver(1, block).length, 320u);
  EXPECT_EQ(n.logic->Deliver(0, block).length, 640u);
  EXPECT_EQ(n.logic->Deliver(3, block).length, 640u);

  // A failing callback is answered -1; an empty slot per source.
  ASSERT_EQ(ctrl->RegistAudioDataCallback(2, Receiver([](AudioFrame*) { return 7; })), 0);
  EXPECT_EQ(n.logic->Deliver(2, block).result, -1);
}

TEST_F(AdataFixture, NetStreamBlocksNameTheMemberFromTheSwappedTinyId) {
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  const std::uint64_t tiny = 0x0000000500000009ull;
  ids->AddIdList({{tiny, "teacher"}});
  ids->Release();
  n.logic->stamps[tiny] = 777;
  n.logic->stamps[0] = 55;
  AdtReceiver* net = Receiver();
  AdtReceiver* mic = Receiver();
  ASSERT_EQ(ctrl->RegistAudioDataCallback(5, net), 0);
  ASSERT_EQ(ctrl->RegistAudioDataCallback(0, mic), 0);
  std::vector<std::uint8_t> block(320);
  n.logic->Deliver(5, block, tiny);
  n.logic->Deliver(0, block);
  EXPECT_EQ(net->last.identifier, "teacher");
  EXPECT_EQ(net->last.timestamp, 777u);
  EXPECT_EQ(net->last.desc.sample_rate, 16000u);
  EXPECT_EQ(net->last.data_size, 320u);
  EXPECT_EQ(net->lastSource, 5);
  EXPECT_EQ(mic->last.identifier, "");
  EXPECT_EQ(mic->last.timestamp, 55u);
}

TEST_F(AdataFixture, ExternalCaptureFrameChecks) {
  std::vector<std::uint8_t> pcm(640);
  EXPECT_EQ(ctrl->FillExternalAudioFrame(pcm.data(), 640, 16000, 1, 8), 1004);
  EXPECT_EQ(ctrl->FillExternalAudioFrame(pcm.data(), 0, 16000, 1, 16), 1004);
  EXPECT_EQ(ctrl->FillExternalAudioFrame(pcm.data(), 640, 16000, 1, 16), 0);
  EXPECT_EQ(n.logic->Calls().back(), "FillExternalAudioFrame 640");
  n.DropLogic();
  EXPECT_EQ(ctrl->FillExternalAudioFrame(pcm.data(), 640, 16000, 1, 16), 1201);
}

TEST_F(AdataFixture, DestroyingTheControlWhileTheEngineDeliversReachesNoFreedControl) {
  AdtReceiver* r = Receiver();
  ASSERT_EQ(ctrl->RegistAudioDataCallback(1, r), 0);
  n.logic->StartFeeding(1);
  while (r->calls < 3) std::this_thread::yield();
  ctrl->Release();  // unregisters its functions
  ctrl = nullptr;
  EXPECT_EQ(n.logic->Registered(1), 0u);

  // A control that cannot unregister (the logic already gone from the context) leaves its
  // function in the engine: the blocks after its end find no control.
  ctrl = new AVAudioCtrlImpl();
  AdtReceiver* r2 = Receiver();
  ASSERT_EQ(ctrl->RegistAudioDataCallback(1, r2), 0);
  while (r2->calls < 3) std::this_thread::yield();
  n.DropLogic();
  ctrl->Release();
  ctrl = nullptr;
  EXPECT_EQ(n.logic->Registered(1), 1u);
  const int seen = r2->calls;
  std::vector<std::uint8_t> block(640);
  EXPECT_EQ(n.logic->Deliver(1, block).result, -1);  // the empty-slot answer of source 1
  n.logic->StopFeeding();
  EXPECT_LE(r2->calls - seen, 1);  // at most the block under way when the control went
}

}  // namespace
