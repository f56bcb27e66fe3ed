// The control proxies: fixed answers without a context or control, the audio proxy's road to
// the control inside a room and to the context's audio wrapper outside one, and controls the
// context releases while a call is in them.

#include <gtest/gtest.h>

#include <memory>

#include "av/client/AVContextImpl.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/tests/support/FakeCoreSession.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::CallLog;
using morvane::av::AVContextImpl;
using morvane::av::AVContextProxyImpl;

// A wrapper recording what reaches it.
class CpxWrapper : public morvane::av::AVCoreAudioWrapper {
 public:
  explicit CpxWrapper(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void uninit() override { log_->Add("wrapper uninit"); }
  bool enableMic(bool e, morvane::av::AVEnableCallbackSafe*) override {
    log_->Add(std::string(e ? "wrapper mic 1" : "wrapper mic 0"));
    return true;
  }
  std::int32_t getAudioCategory(std::int32_t* out) override {
    *out = 6;
    return 0;
  }
  std::int32_t changeAudioCategory(std::uint32_t c) override { return 1003; }

 private:
  std::shared_ptr<CallLog> log_;
};

// An audio control that stops the context inside a call (the context releases it meanwhile)
// and then reads its own state.
class CpxStoppingCtrl : public avclient_test::FakeCoreAudioCtrl {
 public:
  explicit CpxStoppingCtrl(std::shared_ptr<CallLog> log)
      : FakeCoreAudioCtrl(log), log_(std::move(log)) {}
  std::int32_t GetMicState() override {
    AVContextImpl::GetInstance()->SetState(0);
    return static_cast<std::int32_t>(name_.size());  // the control's own memory
  }

 private:
  std::shared_ptr<CallLog> log_;
  std::string name_ = "control";
};

class CpxParts : public morvane::av::AVContextParts {
 public:
  explicit CpxParts(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  morvane::av::AVCoreTorvelEngineCtrl* CreateCloudEngineCtrl(
      const morvane::av::AVContext::StartParam&) override {
    return nullptr;
  }
  morvane::av::AVCoreTorvelEngineCtrl* CreateCustomEngineCtrl() override { return nullptr; }
  morvane::av::AVCoreAudioWrapper* CreateAudioWrapper() override {
    return withWrapper ? new CpxWrapper(log_) : nullptr;
  }
  morvane::av::AVCoreAudioCtrl* CreateAudioCtrl() override {
    if (!withCtrl) return nullptr;
    if (stopping) return new CpxStoppingCtrl(log_);
    return new avclient_test::FakeCoreAudioCtrl(log_);
  }
  morvane::av::AVCoreVideoCtrl* CreateVideoCtrl() override { return nullptr; }
  bool withWrapper = true, withCtrl = true, stopping = false;

 private:
  std::shared_ptr<CallLog> log_;
};

class CpxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    platform::ComponentRegistry::instance().put<morvane::av::AVContextParts>(
        morvane::av::kAVContextPartsName, parts);
  }
  void TearDown() override {
    ctx()->SetRoomState(0);
    ctx()->SetState(0);
    if (proxy != nullptr) proxy->Destroy();
    TestMainThread::get().drain();
  }
  AVContextImpl* ctx() { return AVContextImpl::GetInstance(); }
  void MakeProxy() { proxy = new AVContextProxyImpl(); }
  void StartContext() {
    ctx()->SetState(1);
    ctx()->SetState(2);
  }

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<CpxParts> parts = std::make_shared<CpxParts>(log);
  AVContextProxyImpl* proxy = nullptr;
};

TEST_F(CpxFixture, WithoutAContextEveryOperationAnswersItsDefault) {
  morvane::av::AVAudioCtrlProxyImpl audio;
  morvane::av::AVVideoCtrlProxyImpl video;
  EXPECT_EQ(video.EnableCamera(0, true, nullptr, false), 1);
  EXPECT_EQ(video.GetCameraNum(), 0);
  EXPECT_EQ(audio.GetDynamicVolume("teacher"), -1);
  EXPECT_EQ(audio.GetMicState(), 4);
  EXPECT_EQ(audio.GetSpeakerState(), 4);
  EXPECT_EQ(audio.GetMicVolume(), 1u);
  EXPECT_FALSE(audio.EnableMic(true, nullptr));
  EXPECT_EQ(audio.SetVoiceChangeType(2), 1);
  std::int32_t category = -1;
  EXPECT_EQ(audio.GetAudioCategory(&category), 0);
  EXPECT_EQ(audio.ChangeAudioCategory(3), 0);
  EXPECT_EQ(audio.RegistAudioDataCallback(0, nullptr), 1);

  // A proxy over a context that has not started: the same.
  MakeProxy();
  EXPECT_EQ(video.EnableCamera(0, true, nullptr, false), 1);
  EXPECT_EQ(audio.GetMicState(), 4);
  EXPECT_TRUE(log->Lines().empty());
}

TEST_F(CpxFixture, EnableMicGoesToTheWrapperOutsideARoomAndToTheControlInside) {
  MakeProxy();
  StartContext();
  morvane::av::AVAudioCtrlProxyImpl audio;
  EXPECT_TRUE(audio.EnableMic(true, nullptr));
  std::int32_t category = -1;
  EXPECT_EQ(audio.GetAudioCategory(&category), 0);
  EXPECT_EQ(category, 6);
  EXPECT_EQ(audio.ChangeAudioCategory(1), 1003);

  ctx()->SetRoomState(2);
  EXPECT_TRUE(audio.EnableMic(false, nullptr));
  EXPECT_EQ(log->Lines(), (std::vector<std::string>{"wrapper mic 1", "mic 0"}));
}

TEST_F(CpxFixture, CategoryDefaultsWithoutControlOrWrapper) {
  parts->withWrapper = false;
  parts->withCtrl = false;
  MakeProxy();
  StartContext();
  morvane::av::AVAudioCtrlProxyImpl audio;
  std::int32_t category = -1;
  EXPECT_EQ(audio.GetAudioCategory(&category), 0);  // outside a room, no wrapper
  EXPECT_EQ(audio.ChangeAudioCategory(2), 0);
  EXPECT_FALSE(audio.EnableSpeaker(true, nullptr));
  ctx()->SetRoomState(2);
  EXPECT_EQ(audio.GetAudioCategory(&category), 1);  // in a room, no control
  EXPECT_EQ(audio.ChangeAudioCategory(2), 1);
  EXPECT_EQ(audio.GetMicState(), 4);
}

TEST_F(CpxFixture, AControlReleasedDuringACallLivesUntilTheCallReturns) {
  parts->stopping = true;
  MakeProxy();
  StartContext();
  morvane::av::AVAudioCtrlProxyImpl audio;
  EXPECT_EQ(audio.GetMicState(), 7);  // read after the context dropped the control
  EXPECT_EQ(ctx()->GetState(), 0);
  EXPECT_EQ(audio.GetMicState(), 4);
}

}  // namespace
