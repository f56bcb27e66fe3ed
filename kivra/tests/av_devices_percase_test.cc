// The audio/video room manager's device operations over the audio/video SDK fake: microphone,
// speaker, camera, screen share, crop, audio mode, beauty and whitening, the quality snapshot and
// the calls this platform refuses. One process per case.
#include "kivra/KivraRoomAVManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraRoomFixture.h"

namespace kivra {
namespace {

// The tests call the real manager, while sorel_->script sets how the fake SDK replies,
// sorel_->calls() shows what reached it and reports_ holds the events reported.
class KivraAvDevicesTest : public testing::KivraRoomFixture {
 protected:
  static KivraRoomAVManager& av() { return KivraRoomAVManager::getInstance(); }
  // Enters a room with the devices off, which gives the tests a known starting state. A failed
  // assertion in here ends this helper only, not the test that called it.
  void enterQuietly() {
    auto o = KivraRoomOption::defaultGuestLiveOption();  // camera, mic and speaker off
    testing::Answer a;
    av().enterAvRoom(1234, o, a.succBlock(), a.failBlock());
    ASSERT_TRUE(a.wait());
    ASSERT_EQ(a.succ, 1);
  }
  std::string lastArgs(const std::string& name) const {
    // The loop runs to the end on purpose, so the latest matching call wins; the result is empty
    // when the SDK never received that call.
    std::string args;
    for (const auto& c : sorel_->calls())
      if (c.name == name) args = c.args;
    return args;
  }
};

TEST_F(KivraAvDevicesTest, MicrophoneAndSpeaker) {
  enterQuietly();
  using Op = void (KivraRoomAVManager::*)(bool, KivraSucc, KivraFail);
  // One row holds everything that differs between the two devices, as member pointers, so a single
  // loop body checks both. The name is also the SDK call's name in the fake's record.
  struct Device {
    const char* name;
    Op op;
    bool (KivraRoomAVManager::*state)() const;
    bool testing::FakeSorelScript::*accept;
    int32_t testing::FakeSorelScript::*result;
  };
  const Device devices[] = {
      {"enableMic", &KivraRoomAVManager::enableMic, &KivraRoomAVManager::getCurMicState,
       &testing::FakeSorelScript::micAccept, &testing::FakeSorelScript::micResult},
      {"enableSpeaker", &KivraRoomAVManager::enableSpeaker, &KivraRoomAVManager::getCurSpeakerState,
       &testing::FakeSorelScript::speakerAccept, &testing::FakeSorelScript::speakerResult},
  };
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    // Already in the asked state: success inside the call, no SDK call.
    const bool cur = (av().*d.state)();
    testing::Answer same;
    (av().*d.op)(cur, same.succBlock(), same.failBlock());
    EXPECT_TRUE(same.once());
    EXPECT_EQ(same.succ, 1);
    // Zero also shows that entering the room quietly made no such call, so the later counts start
    // from nothing.
    EXPECT_EQ(sorel_->count(d.name), 0);

    // The SDK refuses at once.
    sorel_->script.*d.accept = false;
    testing::Answer refused;
    (av().*d.op)(!cur, refused.succBlock(), refused.failBlock());
    EXPECT_EQ(refused.answers(), 0) << "the SDK is called on a later turn";
    EXPECT_EQ(sorel_->count(d.name), 0);
    // Waiting lets the later turn run, and only then does the refusal come back. It carries -1 and
    // an empty text because no completion supplied a code.
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(refused.once());
    EXPECT_EQ(refused.module, "ZURUV");
    EXPECT_EQ(refused.code, -1);
    EXPECT_EQ(refused.text, "");
    // The flag must not move on a refusal; if it did, the next request for !cur would count as
    // already done and skip the SDK.
    EXPECT_EQ((av().*d.state)(), cur);

    // The SDK's completion fails.
    sorel_->script.*d.accept = true;
    sorel_->script.*d.result = 1201;
    testing::Answer failed;
    (av().*d.op)(!cur, failed.succBlock(), failed.failBlock());
    ASSERT_TRUE(failed.wait());
    EXPECT_TRUE(failed.once());
    // The completion's code is passed on unchanged.
    EXPECT_EQ(failed.code, 1201);
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ((av().*d.state)(), cur);

    // Success sets the flag; the SDK was asked on the main loop.
    sorel_->script.*d.result = 0;
    testing::Answer on;
    (av().*d.op)(!cur, on.succBlock(), on.failBlock());
    ASSERT_TRUE(on.wait());
    EXPECT_TRUE(on.once());
    EXPECT_EQ(on.succ, 1);
    EXPECT_EQ((av().*d.state)(), !cur);
    for (const auto& c : sorel_->calls())
      if (c.name == d.name) EXPECT_TRUE(c.onMain);
  }
}

TEST_F(KivraAvDevicesTest, CameraAndScreenShare) {
  enterQuietly();
  // The camera always reaches the SDK; 1003 counts as success.
  sorel_->script.cameraResult = 1003;
  testing::Answer cam;
  av().enableCamera(0, true, cam.succBlock(), cam.failBlock());
  ASSERT_TRUE(cam.wait());
  EXPECT_TRUE(cam.once());
  EXPECT_EQ(cam.succ, 1);
  EXPECT_TRUE(av().getCurCameraState());
  // The report follows the same rule as the callback: 1003 is recorded as 0 with no error text.
  EXPECT_EQ(reports_.dausOf(1102).back().errCode, 0);
  EXPECT_EQ(reports_.dausOf(1102).back().errInfo, "");
  testing::Answer again;
  av().enableCamera(0, true, again.succBlock(), again.failBlock());
  ASSERT_TRUE(again.wait());
  // Two calls for the same state: unlike the microphone, the camera has no shortcut for a state it
  // is already in.
  EXPECT_EQ(sorel_->count("enableCamera"), 2);
  sorel_->script.cameraResult = 1201;
  testing::Answer off;
  av().enableCamera(0, false, off.succBlock(), off.failBlock());
  ASSERT_TRUE(off.wait());
  EXPECT_EQ(off.module, "ZURUV");
  EXPECT_EQ(off.code, 1201);
  // Switching off failed, so the camera still counts as on.
  EXPECT_TRUE(av().getCurCameraState());
  EXPECT_EQ(reports_.dausOf(1102).back().errCode, 1201);
  // The number after enable is the state asked for, here 0, not the state the camera is in.
  EXPECT_EQ(reports_.dausOf(1102).back().errInfo, "enable camera fail|enable:0");

  // A request can fail in two places: immediate is the code the SDK call returns directly, result
  // the one its completion delivers.
  struct Row {
    int32_t immediate;
    int32_t result;
    int succ;
    int32_t code;
  };
  // The first row succeeds. The second fails with 1201 straight from the call although the
  // completion is scripted as 0, and the third is accepted but completes with 1004. Both failures
  // reach the caller once, with the same text.
  const Row rows[] = {{0, 0, 1, 0}, {1201, 0, 0, 1201}, {0, 1004, 0, 1004}};
  for (const Row& r : rows) {
    sorel_->script.screenImmediate = r.immediate;
    sorel_->script.screenResult = r.result;
    testing::Answer a;
    av().enableScreenShare(true, a.succBlock(), a.failBlock());
    ASSERT_TRUE(a.wait());
    EXPECT_TRUE(a.once());
    EXPECT_EQ(a.succ, r.succ) << r.immediate << "/" << r.result;
    if (r.succ == 0) {
      EXPECT_EQ(a.module, "ZURUV");
      EXPECT_EQ(a.code, r.code);
      EXPECT_EQ(a.text, "enable screen fail");
    }
  }
  EXPECT_TRUE(av().getCurScreenState()) << "the state is the SDK's";
}

TEST_F(KivraAvDevicesTest, NoContextAndRefusedCalls) {
  // With no context each call stops at its own check, so no room is needed here.
  KivraSDK::getInstance().setAVContext(nullptr);
  testing::Answer cam, screen, mic, speaker;
  av().enableCamera(0, true, cam.succBlock(), cam.failBlock());
  av().enableScreenShare(true, screen.succBlock(), screen.failBlock());
  av().enableMic(true, mic.succBlock(), mic.failBlock());
  av().enableSpeaker(true, speaker.succBlock(), speaker.failBlock());
  struct Row {
    testing::Answer* a;
    const char* text;
  };
  // The answers are checked without waiting because they are given inside the call. The texts are
  // compared exactly: the camera's says videoCtl and the screen share's videoCtrl.
  for (const Row& r :
       {Row{&cam, "context or videoCtl is nil"}, Row{&screen, "context or videoCtrl is nil"},
        Row{&mic, "context or audioCtl is nil"}, Row{&speaker, "context or audioCtl is nil"}}) {
    EXPECT_TRUE(r.a->once()) << r.text;
    EXPECT_EQ(r.a->module, "KivraSDK");
    EXPECT_EQ(r.a->code, 8005);
    EXPECT_EQ(r.a->text, r.text);
  }
  // This call takes no blocks, so its failure can be seen only in the log.
  av().setScreenShareRect({0, 0, 100, 100});
  EXPECT_NE(logText().find("context or videoCtrl is nil"), std::string::npos);
  EXPECT_FALSE(av().getQualityData().has_value());

  // Camera operations this platform does not offer.
  testing::Answer param, preview, auth;
  // The null parameter gets the same refusal as the other two calls.
  av().setCameraParam(nullptr, param.succBlock(), param.failBlock());
  av().enableCameraPreview(0, true, preview.succBlock(), preview.failBlock());
  av().requestVideoAuth(true, auth.succBlock(), auth.failBlock());
  for (testing::Answer* a : {&param, &preview, &auth}) {
    EXPECT_TRUE(a->once());
    EXPECT_EQ(a->module, "KivraSDK");
    EXPECT_EQ(a->code, 8023);
    EXPECT_EQ(a->text, "not support macos platform");
  }
  testing::Answer sw;
  // There is only a fail block here, and the refusal uses a different module and code from the
  // three above.
  av().switchCamera(0, sw.failBlock());
  EXPECT_TRUE(sw.once());
  EXPECT_EQ(sw.module, "ZURUV");
  EXPECT_EQ(sw.code, 1);
  EXPECT_EQ(sw.text, "MAC not support switch camera");
}

TEST_F(KivraAvDevicesTest, CropAudioModeBeautyAndWhitening) {
  enterQuietly();
  struct Crop {
    KivraRect in;
    const char* sent;
  };
  // Each side is raised on its own to at least 192 by 144: 100x100 becomes 192x144, while 300x50
  // keeps its width and becomes 300x144. The recorded text holds the size only, so the origin is
  // not checked.
  for (const Crop& c : {Crop{{10, 20, 100, 100}, "192x144"}, Crop{{0, 0, 1280, 720}, "1280x720"},
                        Crop{{0, 0, 300, 50}, "300x144"}}) {
    av().setScreenShareRect(c.in);
    EXPECT_EQ(lastArgs("setScreenCropRect"), c.sent);
  }

  struct Mode {
    int64_t mode;
    int64_t cur;
  };
  // The SDK receives the raw mode, but the manager reports 7 as 1. Going back to 0 before 7 proves
  // that the 1 comes from this call and is not left from the second row.
  for (const Mode& m : {Mode{0, 0}, Mode{1, 1}, Mode{0, 0}, Mode{7, 1}}) {
    av().setAudioMode(m.mode);
    EXPECT_EQ(av().getCurAudioMode(), m.cur) << m.mode;
    EXPECT_EQ(lastArgs("setOutputMode"), std::to_string(m.mode));
  }

  // Camera off, then no beauty support, then both.
  EXPECT_FALSE(av().setBeauty(3));
  EXPECT_FALSE(av().setWhite(3));
  EXPECT_NE(logText().find("setBeauty fail"), std::string::npos);
  EXPECT_NE(logText().find("errCode:8021|module:KivraSDK|supportWhite:0|camera:0"),
            std::string::npos);
  testing::Answer cam;
  // With the camera on, the log changes from camera:0 to camera:1, which leaves missing beauty
  // support as the only reason for the refusal.
  av().enableCamera(0, true, cam.succBlock(), cam.failBlock());
  ASSERT_TRUE(cam.wait());
  EXPECT_FALSE(av().setBeauty(3));
  EXPECT_NE(logText().find("supportBeauty:0|camera:1"), std::string::npos);
  // This one switch opens whitening as well as beauty.
  sorel_->script.enableBeauty = true;
  EXPECT_TRUE(av().setBeauty(4.5f));
  EXPECT_TRUE(av().setWhite(2));
  // The values are recorded with six decimals, so 4.5 reads 4.500000 and the whole number 2 reads
  // 2.000000.
  EXPECT_EQ(lastArgs("inputBeautyParam"), "4.500000");
  EXPECT_EQ(lastArgs("inputWhiteningParam"), "2.000000");
}

TEST_F(KivraAvDevicesTest, QualitySnapshot) {
  EXPECT_FALSE(av().getQualityData().has_value()) << "outside a room";
  enterQuietly();
  EXPECT_FALSE(av().getQualityData().has_value()) << "no dictionary";
  using platform::Value;
  using platform::ValueMap;
  // Figures normally arrive as text and are parsed, so "12" becomes 12.
  ValueMap net{{"loss_rate_send_udt", Value("12")},
               {"loss_rate_recv_udt", Value("3")},
               {"kbps_send", Value(int64_t{640})}};  // a number is read as well
  // The frame rate lies three levels down, under video_param, then video_capture_param, then
  // video_capture_fps.
  ValueMap capture{{"video_capture_fps", Value("15")}};
  ValueMap video{{"video_capture_param", Value(capture)}};
  ValueMap basic{{"cpu_rate_app", Value("250")}, {"cpu_rate_sys", Value("x")}};
  sorel_->script.quality = Value(ValueMap{{"tick_count_begin", Value("1000")},
                                          {"tick_count_end", Value("4294967295")},
                                          {"network", Value(net)},
                                          {"basic_info", Value(basic)},
                                          {"video_param", Value(video)}});
  std::optional<KivraQualityData> q = av().getQualityData();
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->startTime, 1000);
  EXPECT_EQ(q->endTime, 4294967295);
  EXPECT_EQ(q->sendLossRate, 12);
  EXPECT_EQ(q->recvLossRate, 3);
  // The figure is passed on as it is, neither scaled nor capped at 100.
  EXPECT_EQ(q->appCPURate, 250);
  EXPECT_EQ(q->sysCPURate, 0) << "unreadable text";
  EXPECT_EQ(q->interactiveSceneFPS, 15);
  EXPECT_EQ(q->sendRate, 640);
  // A missing or unreadable entry costs only its own field, which reads 0; the rest of the
  // snapshot is still returned.
  EXPECT_EQ(q->recvRate, 0) << "missing";
}

}  // namespace
}  // namespace kivra
