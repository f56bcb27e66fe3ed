// A room's audio on the real context: entering with the speaker on opens the speaker device
// through the device layer's audio control and manager, the audio logic starts playout, its
// report reaches the manager through the context, and the room's exit frees the device again.

#include <gtest/gtest.h>

#include "av/client/AVAudioPorts.h"
#include "av/client/tests/support/RoomFixture.h"

namespace {

using avclient_test::FakeCoreSession;
using avclient_test::RoomFixture;

class RoomAudio : public RoomFixture {
 protected:
  void SetUp() override {
    InstallDoubles();
    engine_.devices->noAudioMgr = true;
    engine_.parts->realAudioCtrl = true;
    engine_.sessions->script = [](FakeCoreSession& session) {
      session.audio->onStream = [&session](bool start, const std::string& id) {
        session.RaiseOnThread([&](morvane::av::IAVGSessionSink* sink) {
          if (start) {
            sink->AudioLogic_OnDeviceStart(id, 0);
          } else {
            sink->AudioLogic_OnDeviceStop(id, 0);
          }
        });
      };
    };
    morvane::av::RegisterAVAudioParts();
    StartContext();
  }
  std::int32_t SpeakerState() {
    morvane::av::AVCoreAudioCtrl* ctrl = ctx_->AcquireAudioCtrl();
    if (ctrl == nullptr) return -1;
    std::int32_t state = ctrl->GetSpeakerState();
    ctrl->Release();
    return state;
  }
};

TEST_F(RoomAudio, EnteringWithTheSpeakerOnStartsPlayoutThroughTheDeviceLayer) {
  auto param = Param();
  param.enable_speaker = true;
  ASSERT_EQ(Enter(param), "enter 0");
  EXPECT_EQ(engine_.log->Starting("audio start play").size(), 1u);
  EXPECT_TRUE(engine_.log->Starting("audio start record").empty());
  // Playout is reported started on the logic's thread; the manager hears it on the main loop.
  ASSERT_TRUE(main_->runUntil([&] { return SpeakerState() == 1; }));

  ASSERT_EQ(ctx_->ExitRoom(), 0);
  Settle();
  ASSERT_TRUE(main_->runUntil([&] { return delegate_->calls.back() == "exit"; }));
  // The next room opens the speaker again.
  ASSERT_EQ(Enter(param), "enter 0");
  EXPECT_EQ(engine_.log->Starting("audio start play").size(), 2u);
}

}  // namespace
