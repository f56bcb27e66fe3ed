// The audio control's data callbacks and external audio: registration rules, what the table
// functions hand the application and back to the engine (blocks from the engine's own thread),
// a control destroyed while the engine still delivers, and the SDK's functions as the audio
// engine's data observer calls them through their bindings.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "av/client/AVAudioCtrlImpl.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVAudioDataBinding.h"
#include "av/client/tests/support/AvLogLines.h"
#include "av/client/tests/support/FakeAudioNeighbours.h"
#include "avbase/tests/support/TestMainThread.h"
#include "libVELM/VELMDataObserver.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::AudNeighbours;
using avclient_test::AvLogLines;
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

// What an SDK data function last saw, and what it hands back.
struct AdtSeen {
  std::uint32_t source = 0;
  std::uint32_t length = 0;
  morvane::av::AVGAudioDataFormat format;
  morvane::av::AVGAudioDataContext context;
  std::uint32_t writeLength = 0;  // 0: leaves the length
  int calls = 0;
};
std::int32_t AdtRecordingFn(std::uint32_t source, std::uint8_t*, std::uint32_t* length,
                            morvane::av::AVGAudioDataFormat* format,
                            morvane::av::AVGAudioDataContext* context) {
  auto* seen = static_cast<AdtSeen*>(context->user);
  ++seen->calls;
  seen->source = source;
  seen->length = *length;
  seen->format = *format;
  seen->context = *context;
  if (seen->writeLength != 0) *length = seen->writeLength;
  format->sampleRate = 8000;
  return 0;
}
std::int32_t AdtOtherFn(std::uint32_t, std::uint8_t*, std::uint32_t*,
                        morvane::av::AVGAudioDataFormat*, morvane::av::AVGAudioDataContext*) {
  return 0;
}

// The engine keeps one entry per function and source: each (source, function) pair has its own
// engine function, and binding a pair again keeps the function and takes the new user data.
TEST(AdataBindingTest, EachPairHasItsOwnEngineFunctionUntilTheTableIsFull) {
  using morvane::av::BindAudioDataFunction;
  using morvane::av::FindAudioDataFunction;
  AdtSeen first, second;
  const auto bound = BindAudioDataFunction(5, AdtRecordingFn, &first);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(BindAudioDataFunction(5, AdtRecordingFn, &second), bound);
  EXPECT_EQ(FindAudioDataFunction(5, AdtRecordingFn), bound);
  const auto other = BindAudioDataFunction(5, AdtOtherFn, nullptr);
  const auto elsewhere = BindAudioDataFunction(1, AdtRecordingFn, &first);
  EXPECT_NE(other, bound);
  EXPECT_NE(elsewhere, bound);
  EXPECT_NE(elsewhere, other);
  EXPECT_EQ(FindAudioDataFunction(3, AdtRecordingFn), nullptr);
  EXPECT_EQ(BindAudioDataFunction(3, nullptr, &first), nullptr);

  // A pull source's function hands back a shorter block and its format, never a longer block.
  unsigned char block[640] = {};
  VELM_AACLIB_SDK::CVELMDataInterface::audio_param format{16000, 1, 16};
  VELM_AACLIB_SDK::CallbackContext ctx{nullptr, 0, 0};
  int length = 640;
  second.writeLength = 320;
  EXPECT_EQ(bound(5, block, &length, &format, &ctx), 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(length, 320);
  EXPECT_EQ(format.sampleRate, 8000);
  second.writeLength = 4000;
  length = 640;
  EXPECT_EQ(bound(5, block, &length, &format, &ctx), 0);
  EXPECT_EQ(length, 640);

  // Three pairs are bound; the rest of the table, then no more.
  for (std::uint32_t s = 0; s + 3 < morvane::av::kAudioDataBindings; ++s) {
    EXPECT_NE(BindAudioDataFunction(100 + s, AdtOtherFn, nullptr), nullptr) << s;
  }
  EXPECT_EQ(BindAudioDataFunction(99, AdtOtherFn, nullptr), nullptr);
  EXPECT_EQ(BindAudioDataFunction(5, AdtRecordingFn, &first), bound) << "a bound pair stays";
}

// The audio engine's data observer delivers a member's 20-ms block of source 5 to the control's
// own table function through its binding: the control's receiver gets the block in the source's
// format with the member's identifier, from the tiny id the engine gives in two halves.
TEST_F(AdataFixture, TheEnginesNetStreamBlockReachesTheReceiverThroughItsBinding) {
  using VELM_AACLIB_SDK::CVELMDataObserver;
  morvane::av::OpenIdManager* ids = nullptr;
  ASSERT_TRUE(morvane::av::OpenIdManager::GetInstance(&ids));
  const std::uint64_t tiny = 0x0000000500000009ull;
  ids->AddIdList({{tiny, "teacher"}});
  ids->Release();
  AdtReceiver* net = Receiver();
  ASSERT_EQ(ctrl->RegistAudioDataCallback(5, net), 0);

  CVELMDataObserver* observer = CVELMDataObserver::CreateInstance();
  observer->SetRunningForTesting(true);
  const auto bound = morvane::av::BindAudioDataFunction(5, AVAudioCtrlImpl::DataFunction(5), ctrl);
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(observer->RegisterDataCallback(5, bound, nullptr), 0);
  std::vector<std::int16_t> frame(320, 1000);  // 20 ms at 16 kHz, mono
  const VELM_AACLIB_SDK::CVELMDataInterface::audio_param in{16000, 1, 16};
  EXPECT_EQ(observer->NotifyNetStream(0x5, 0x9, frame.data(), 640, &in), 0);
  EXPECT_EQ(net->calls, 1);
  EXPECT_EQ(net->lastSource, 5);
  EXPECT_EQ(net->last.identifier, "teacher");
  EXPECT_EQ(net->last.desc.sample_rate, 48000u);  // the source's format
  EXPECT_EQ(net->last.desc.channel_num, 2u);
  EXPECT_EQ(net->last.data_size, 3840u);
  EXPECT_EQ(observer->UnregisterDataCallback(5, bound), 0);
  observer->SetRunningForTesting(false);
  CVELMDataObserver::DestroyInstance();
}

}  // namespace
