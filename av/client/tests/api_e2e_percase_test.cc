// The object API's whole road over the fake engine, as the facade drives it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "av/client/SorelAudioCtrl.h"
#include "av/client/SorelRoomMulti.h"
#include "av/client/SorelVideoCtrl.h"
#include "av/client/tests/support/ContextFixture.h"

namespace {

using avclient_test::ContextFixture;
using avclient_test::FakeEngine;
using morvane::av::SorelContext;

// Keeps each frame as text such as "teacher 320x240", so a test can compare identifier and size in
// one string. A frame without an identifier gives a leading space.
class E2eRemote : public morvane::av::SorelRemoteVideoDelegate {
 public:
  std::vector<std::string> frames;
  void OnVideoPreview(morvane::av::SorelVideoFrame* f) override {
    frames.push_back(f->identifier.value_or("") + " " + std::to_string(f->frameDesc->width) + "x" +
                     std::to_string(f->frameDesc->height));
  }
};

// Notes which of the three callbacks ran and for which type; each returns 0.
class E2eAudio : public morvane::av::SorelAudioDataDelegate {
 public:
  std::vector<std::string> got;
  std::int32_t audioDataComes(morvane::av::SorelAudioFrame*, std::int32_t t) override {
    got.push_back("comes " + std::to_string(t));
    return 0;
  }
  std::int32_t audioDataShouInput(morvane::av::SorelAudioFrame* f, std::int32_t t) override {
    got.push_back("input " + std::to_string(t));
    return 0;
  }
  std::int32_t audioDataDispose(morvane::av::SorelAudioFrame*, std::int32_t t) override {
    got.push_back("dispose " + std::to_string(t));
    return 0;
  }
};

class ApiE2e : public ContextFixture {};

// Walks one context through start, entry, views, audio, exit and stop, each stage relying on the
// state left by the one before. The context's results are queued until main_->drain() runs them,
// so the checks made before a drain show that nothing is reported inside the call itself.
TEST_F(ApiE2e, TheRoadIntoARoomAndOut) {
  // One context at a time.
  EXPECT_EQ(SorelContext::CreateContext(), nullptr);

  // Start: answered on a later turn.
  std::vector<std::int32_t> starts;
  context_->startWithParam(GoodStartParam(), [&](std::int32_t r, const auto& m) {
    starts.push_back(r);
    EXPECT_EQ(m, std::nullopt);
  });
  EXPECT_TRUE(starts.empty());
  main_->drain();
  EXPECT_EQ(starts, (std::vector<std::int32_t>{0}));

  // A nil parameter and a second entry are refused after the call returned.
  context_->enterRoom(nullptr, delegate_);
  EXPECT_TRUE(delegate_->calls.empty());
  main_->drain();
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"enter 1004 invalid argument"}));

  auto param = std::make_shared<morvane::av::SorelMultiParam>();
  param->relationId = 1234;
  param->authBits = 190;
  param->controlRole = "SDefault";
  context_->enterRoom(param, delegate_);
  auto other = std::make_shared<avclient_test::RecordingRoomDelegate>();
  // Made before any drain, while the first entry is still under way. The refusal goes to the
  // second delegate alone, and the first entry completes in the same drain.
  context_->enterRoom(param, other);
  EXPECT_TRUE(other->calls.empty());
  main_->drain();
  EXPECT_EQ(other->calls, (std::vector<std::string>{"enter 1003 just in the state"}));
  EXPECT_EQ(delegate_->calls.back(), "enter 0");
  ASSERT_TRUE(engine_->lastEnter.has_value());
  EXPECT_EQ(engine_->lastEnter->relation_id, 1234u);
  EXPECT_EQ(engine_->lastEnter->auth_bits, 190u);
  EXPECT_EQ(engine_->lastEnter->control_role, "SDefault");
  // Neither this, the relation type nor the two device flags were set on param above, so these
  // checks pin values that come from elsewhere.
  EXPECT_EQ(engine_->lastEnter->buss_type, 7u);
  EXPECT_EQ(engine_->lastEnter->relation_type, 6u);
  EXPECT_FALSE(engine_->lastEnter->enable_mic);
  EXPECT_FALSE(engine_->lastEnter->enable_speaker);

  // Views of the teacher, and a remote frame.
  engine_->AddMember({"teacher", true, true});
  auto room = std::static_pointer_cast<morvane::av::SorelRoomMultiImpl>(context_->room());
  std::vector<std::int32_t> views;
  room->requestViewList(std::vector<std::string>{"teacher"}, std::vector<std::int64_t>{1},
                        [&](std::int32_t r, const std::string&) { views.push_back(r); });
  main_->drain();
  EXPECT_EQ(views, (std::vector<std::int32_t>{0}));
  auto video = std::static_pointer_cast<morvane::av::SorelVideoCtrlImpl>(context_->videoCtrl());
  auto remote = std::make_shared<E2eRemote>();
  video->setRemoteVideoDelegate(remote);
  morvane::av::VideoFrame f;
  f.identifier = "teacher";
  f.desc.width = 320;
  f.desc.height = 240;
  f.desc.src_type = 1;
  // The buffer has one and a half bytes per pixel, 115200 for 320 x 240. The frame comes from a
  // worker, so the main queue is drained before the delegate is checked.
  engine_->videoProxy.PushRemoteFrameFromWorker(2, f, std::vector<std::uint8_t>(320 * 240 * 3 / 2));
  main_->drain();
  EXPECT_EQ(remote->frames, (std::vector<std::string>{"teacher 320x240"}));

  // Audio of types 1, 5 and 6 from the audio thread.
  auto audio = std::static_pointer_cast<morvane::av::SorelAudioCtrlImpl>(context_->audioCtrl());
  auto sink = std::make_shared<E2eAudio>();
  audio->setAudioDataEventDelegate(sink);
  // Outlives the loop below, since frame.data only points into it.
  std::vector<std::uint8_t> pcm(320);
  for (int type : {1, 5, 6}) {
    // Each type is registered just before its delivery. No drain comes before the check of the
    // sink, so the callbacks must have run by the time the deliveries are done.
    ASSERT_EQ(audio->registerAudioDataCallback(type), 0);
    morvane::av::AudioFrame frame;
    frame.data = pcm.data();
    frame.data_size = 320;
    engine_->audioProxy.DeliverFromAudioThread(type, &frame);
  }
  EXPECT_EQ(sink->got, (std::vector<std::string>{"input 1", "comes 5", "dispose 6"}));

  // Stop refuses inside the room; the exit reports the stamps and completes.
  EXPECT_EQ(context_->stop(), 1202);
  // The 0 means only that the exit was accepted; the delegate's last two calls are checked after
  // the drain.
  ASSERT_EQ(context_->exitRoom(), 0);
  main_->drain();
  // Guards the size() - 2 below, which would wrap around on an unsigned size with fewer than two
  // calls.
  ASSERT_GE(delegate_->calls.size(), 2u);
  EXPECT_EQ(delegate_->calls[delegate_->calls.size() - 2], "event 100");
  EXPECT_EQ(delegate_->calls.back(), "exit");
  EXPECT_EQ(context_->room(), nullptr);
  // The same call that gave 1202 inside the room now succeeds and leaves the context in state 0.
  EXPECT_EQ(context_->stop(), 0);
  EXPECT_EQ(context_->state(), 0);
}

}  // namespace
