// The video control over the real video device manager with scripted local devices: camera
// enable and disable, the camera-class exclusion, completions exactly once, external capture,
// watermarks (limits, conversion, key alpha, the encoder's copy while more are added), beauty
// and whitening, the AV seat, streams and `Reset`; the quality text of a fixture room.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVVideoCtrlImpl;
using morvane::av::WaterMarkInfo;

// Keeps every completion as text, such as "on 0" or "off 1201", so a test can check the content
// and the number of answers together.
class VcEnableDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enable, std::int32_t result, const std::string&) override {
    calls.push_back(std::string(enable ? "on " : "off ") + std::to_string(result));
  }
  std::vector<std::string> calls;
};
// Records the camera id and then the result, so "1 0" is a successful switch to camera 1.
class VcSwitchDone : public morvane::av::AVSwitchCallbackSafe {
 public:
  void OnComplete(std::int32_t id, std::int32_t result, const std::string&) override {
    calls.push_back(std::to_string(id) + " " + std::to_string(result));
  }
  std::vector<std::string> calls;
};

// Each case gets its own device manager and video control over the scripted neighbours. Camera
// operations stay in flight until the case calls Complete, which lets it look at the busy state in
// between.
class VideoCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    // Two cameras make ids 0 and 1 valid; the cases use 7 and 9 as ids that do not exist.
    n_.factory->cameraCount = 2;
    n_.factory->realExternal = true;
    mgr_ = morvane::av::AVVideoDeviceMgrImpl::Create();
    n_.context->mgr = mgr_;
    mgr_->Init(nullptr);
    ctrl_ = AVVideoCtrlImpl::Create();
    done_ = new VcEnableDone;
    other_ = new VcEnableDone;
  }
  // The first drain runs queued completions while the callbacks and the control still exist. The
  // control goes before the manager, and the context's pointer is cleared before the manager's
  // reference is dropped.
  void TearDown() override {
    TestMainThread::get().drain();
    ctrl_->Release();
    done_->Release();
    other_->Release();
    mgr_->Uninit();
    n_.context->mgr = nullptr;
    mgr_->Release();
    TestMainThread::get().drain();
  }
  // The device's completion, as the manager gets it from the device.
  void Complete(std::int32_t oper, const char* id, std::int32_t code) {
    // The cases pass operation 1 when a device has opened and 2 when it has closed.
    mgr_->OnDeviceOperation(oper, id, code);
  }
  // Returns a copy taken under the factory's lock; each pair holds the device id and whether it
  // was switched on.
  std::vector<std::pair<std::string, bool>> Enables() {
    std::lock_guard<std::mutex> g(n_.factory->mu);
    return n_.factory->enables;
  }

  DevLogCapture log_;
  DevNeighbours n_;
  morvane::av::AVVideoDeviceMgrImpl* mgr_ = nullptr;
  AVVideoCtrlImpl* ctrl_ = nullptr;
  VcEnableDone* done_ = nullptr;
  VcEnableDone* other_ = nullptr;
};

TEST_F(VideoCtrl, EnableOpensCameraZeroAndDisableClosesTheCurrentOne) {
  // Id -1 names no particular camera and ends up opening camera 0.
  EXPECT_EQ(ctrl_->EnableCamera(-1, true, done_, true), 0);
  EXPECT_EQ(Enables().back(), std::make_pair(std::string("\\video\\camera0"), true));
  EXPECT_EQ(n_.room->avStates.back(), 3);  // the seat asked for with the camera
  EXPECT_EQ(n_.logic->sendFlag, 1);
  EXPECT_TRUE(ctrl_->IsCameraBusyForTesting());
  Complete(1, "\\video\\camera0", 0);
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), 0);
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());

  // Camera 7 does not exist, yet the call succeeds: on disable the id is not used and the current
  // camera is closed.
  EXPECT_EQ(ctrl_->EnableCamera(7, false, other_, true), 0);
  EXPECT_EQ(Enables().back(), std::make_pair(std::string("\\video\\camera0"), false));
  EXPECT_EQ(n_.room->avStates.back(), 1);
  EXPECT_EQ(n_.logic->sendFlag, 0);
  Complete(2, "\\video\\camera0", 0);
  EXPECT_EQ(other_->calls, std::vector<std::string>{"off 0"});
  // Still one entry: the close was reported to the callback passed with it, not to the one from
  // the opening.
  EXPECT_EQ(done_->calls.size(), 1u);
}

TEST_F(VideoCtrl, OneCameraClassOperationAtATimeEachCompletedOnce) {
  ASSERT_EQ(ctrl_->EnableCamera(0, true, done_, false), 0);
  // While camera 0 is opening, a second enable, external capture and a switch all get 1002, so the
  // three share one exclusion. The return value is their whole answer; their callbacks stay
  // silent.
  EXPECT_EQ(ctrl_->EnableCamera(1, true, other_, false), 1002);
  EXPECT_EQ(ctrl_->EnableExternalCapture(true, false, other_), 1002);
  auto* switched = new VcSwitchDone;
  EXPECT_EQ(ctrl_->SwitchCamera(1, switched), 1002);
  Complete(1, "\\video\\camera0", 0);
  Complete(1, "\\video\\camera0", 0);  // a stray second completion reaches nobody
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_TRUE(other_->calls.empty());

  // The same callback object can be used again, because the refused switch left nothing pending on
  // it. The open completion of camera 1 alone finishes the switch and moves the current id from 0
  // to 1.
  EXPECT_EQ(ctrl_->SwitchCamera(1, switched), 0);
  Complete(1, "\\video\\camera1", 0);
  EXPECT_EQ(switched->calls, std::vector<std::string>{"1 0"});
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), 1);
  switched->Release();

  // A refused start answers at once and keeps nothing busy; no completion follows.
  n_.factory->enableResult["\\video\\camera"] = 1;
  // The scripted device result 1 comes back unchanged as the return value.
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 1);
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  // Id 9 is beyond the two cameras and gets its own code, 1301, rather than a device result.
  EXPECT_EQ(ctrl_->EnableCamera(9, true, other_, false), 1301);
  EXPECT_TRUE(other_->calls.empty());
}

TEST_F(VideoCtrl, ExternalCaptureAlreadyInTheStateAnswersZeroAndRenders) {
  // Capture is already off, so there is nothing to wait for: 0 comes back, no callback follows and
  // the control is not busy. The second argument, the render flag, is still applied, as the check
  // on the device below shows.
  EXPECT_EQ(ctrl_->EnableExternalCapture(false, true, done_), 0);  // not selected: 1003 inside
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  auto* external = dynamic_cast<morvane::av::AVExternalCaptureImpl*>(
      mgr_->GetDeviceById("\\video\\external_capture"));
  ASSERT_NE(external, nullptr);
  EXPECT_TRUE(external->ShouldRender());
  EXPECT_TRUE(done_->calls.empty());

  EXPECT_EQ(ctrl_->EnableExternalCapture(true, false, done_), 0);
  EXPECT_TRUE(ctrl_->IsCameraBusyForTesting());
  // External capture counts as a camera-class operation, so a real camera is refused until it
  // completes.
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 1002);
  // No Complete call is needed here: the external device posts its completion to the main loop,
  // and draining delivers it.
  TestMainThread::get().drain();  // the device's own completion
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_FALSE(external->ShouldRender());

  // Frames from the application reach the device with source type 1.
  std::vector<std::uint8_t> pixels(640 * 480 * 3 / 2);
  morvane::av::VideoFrame f;
  f.desc.width = 640;
  f.desc.height = 480;
  // Deliberately not 1, so the check after the call can see the value being overwritten in the
  // caller's own frame.
  f.desc.src_type = 7;
  f.data = pixels.data();
  // 640 x 480 at one and a half bytes per pixel gives 460800 bytes.
  f.data_size = static_cast<std::uint32_t>(pixels.size());
  EXPECT_EQ(ctrl_->FillExternalCaptureFrame(&f), 0);
  EXPECT_EQ(f.desc.src_type, 1);
  n_.context->roomState = 1;
  // The same frame that was accepted a moment ago is refused once the room state is 1, so the
  // state is checked for each frame and not just at enable.
  EXPECT_EQ(ctrl_->FillExternalCaptureFrame(&f), 1201);
}

TEST_F(VideoCtrl, ChecksAnswerBeforeAnythingHappensAndTheScreenIsApart) {
  n_.context->roomState = 1;
  EXPECT_EQ(ctrl_->EnableCamera(0, true, done_, false), 1201);
  EXPECT_EQ(ctrl_->EnableScreen(true, done_), 1201);
  n_.context->roomState = 2;
  std::int32_t offMain = 0;
  // Room state 2 passes the room check, which leaves the calling thread as the reason for 1007.
  // Joining before the comparison makes the write to offMain visible here.
  std::thread([&] { offMain = ctrl_->EnableCamera(0, true, done_, false); }).join();
  EXPECT_EQ(offMain, 1007);
  // The three refused calls returned before reaching a device.
  EXPECT_TRUE(Enables().empty());
  // The screen share has its own exclusion, beside the camera's.
  EXPECT_EQ(ctrl_->EnableScreen(true, done_), 0);
  // Closing the screen while its opening is pending gets 1002, but the camera enable on the next
  // line is accepted: the two busy states are independent.
  EXPECT_EQ(ctrl_->EnableScreen(false, other_), 1002);
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 0);
  // The device id decides which operation is finished. Completing the screen answers its callback
  // and leaves the camera busy.
  Complete(1, "\\video\\local_screen_video", 0);
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_FALSE(ctrl_->IsScreenBusyForTesting());
  EXPECT_TRUE(ctrl_->IsCameraBusyForTesting());
}

TEST_F(VideoCtrl, WaterMarkLimitsAndDuplicates) {
  std::vector<std::uint8_t> argb(162 * 80 * 4, 255);
  struct Row {
    std::int32_t type, width, height, result;
  };
  // Type 3 takes 160x80: 162 is too wide, 82 too high, and 159 fits but is odd. Adding type 3
  // again gives 1003. Types 0 and 9 lie outside the accepted 1 to 8. The rows run in order on one
  // control, so the duplicate row depends on the accepted one before it.
  const Row rows[] = {
      {3, 162, 80, 1004}, {3, 159, 80, 1004}, {3, 160, 82, 1004}, {3, 160, 80, 0},
      {3, 160, 80, 1003}, {9, 10, 10, 1004},  {0, 10, 10, 1004},  {7, 48, 24, 0},
      {4, 160, 61, 1004},  // the largest height is odd
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.width) + "x" +
                 std::to_string(row.height));
    // The refused 160x82 row would need 52480 bytes and the buffer holds 51840, so this relies on
    // the size being checked before pixels are read.
    EXPECT_EQ(ctrl_->AddWaterMark(row.type, argb.data(), row.width, row.height), row.result);
  }
  EXPECT_EQ(ctrl_->AddWaterMark(1, nullptr, 10, 10), 1004);
  std::map<std::int32_t, WaterMarkInfo> marks;
  ctrl_->GetWaterMarks(&marks);
  // Just the accepted types 3 and 7 are stored; refused rows leave no entry behind.
  ASSERT_EQ(marks.size(), 2u);
  // The stored image is the converted one: 160 x 80 x 3 / 2 = 19200 bytes, down from 51200 bytes
  // of ARGB.
  EXPECT_EQ(marks[3].image->size(), 160u * 80 * 3 / 2);
}

TEST(WaterMarkConversion, GoldenPixelsAndKeyAlpha) {
  // Red, opaque black, transparent, half-transparent blue (A, R, G, B).
  const std::uint8_t argb[] = {255, 255, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 128, 0, 0, 255};
  std::vector<std::uint8_t> i420;
  std::int32_t key = 0;
  morvane::av::ConvertWaterMark(argb, 2, 2, &i420, &key);
  // Four luma bytes, then one U and one V. Opaque black becomes 1 while the transparent pixel
  // becomes 0 whatever its colour, so the two stay distinguishable. The chroma pair 255, 108 is
  // that of the blue pixel, the last of the 2x2 block, and not an average of the four.
  EXPECT_EQ(i420, (std::vector<std::uint8_t>{76, 1, 0, 28, 255, 108}));
  // The alphas are 255, 255, 0 and 128, so 255 is the most frequent one.
  EXPECT_EQ(key, 255);

  struct Row {
    std::vector<std::uint8_t> alphas;
    std::int32_t key;
  };
  // The key is the most frequent alpha other than 0. In the last row 0 occurs twice, yet 7 wins
  // over 9 with one occurrence each. With nothing but zeros to count, the key falls back to 1.
  const Row rows[] = {
      {{255, 200, 255, 10}, 255},  // nothing transparent
      {{128, 128, 0, 128}, 128},
      {{0, 0, 0, 0}, 1},
      {{0, 7, 9, 0}, 7},  // a tie takes the lower
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> pixels;
    // Colour is the same for each pixel, so the key can differ between rows through alpha alone.
    for (std::uint8_t a : row.alphas) pixels.insert(pixels.end(), {a, 50, 60, 70});
    morvane::av::ConvertWaterMark(pixels.data(), 2, 2, &i420, &key);
    EXPECT_EQ(key, row.key);
  }
}

// One thread plays the encoder, fetching the marks and reading each image byte, while the main
// thread adds more. It guards the rule that a fetched map and its images stay readable when the
// control's own set changes.
TEST_F(VideoCtrl, TheEncodersCopyStaysValidWhileMarksAreAdded) {
  std::vector<std::uint8_t> argb(80 * 40 * 4, 200);
  // Added before the thread starts, so its first fetch already has an image to read.
  ASSERT_EQ(ctrl_->AddWaterMark(1, argb.data(), 80, 40), 0);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sum{0};
  std::thread encoder([&] {
    while (!stop.load()) {
      std::map<std::int32_t, WaterMarkInfo> marks;
      ctrl_->GetWaterMarks(&marks);
      for (auto& [type, info] : marks) {
        for (std::uint8_t b : *info.image) sum += b;
      }
    }
  });
  const std::int32_t sizes[][2] = {{120, 60}, {160, 80}, {160, 60}, {240, 90},
                                   {320, 120}, {48, 24}, {80, 30}};
  // Type t uses sizes[t - 2], so type 2 is 120x60 and type 8 is 80x30. With type 1 from above,
  // each type is added once and no duplicate code can appear.
  for (int t = 2; t <= 8; ++t) {
    std::vector<std::uint8_t> img(sizes[t - 2][0] * sizes[t - 2][1] * 4, 100);
    EXPECT_EQ(ctrl_->AddWaterMark(t, img.data(), sizes[t - 2][0], sizes[t - 2][1]), 0);
  }
  stop = true;
  // Joined before the sum is read and before the fixture releases the control the thread is using.
  encoder.join();
  EXPECT_GT(sum.load(), 0u);
}

TEST_F(VideoCtrl, BeautyWhiteningSeatStreamsAndReset) {
  EXPECT_FALSE(ctrl_->InputBeautyParam(3));  // no camera opened yet
  EXPECT_EQ(log_.Count("not open camera"), 1);
  ASSERT_EQ(ctrl_->EnableCamera(0, true, done_, false), 0);
  Complete(1, "\\video\\camera0", 0);
  EXPECT_TRUE(ctrl_->InputBeautyParam(3));
  // Beauty is accepted and whitening refused on the same open camera. The log line speaks of
  // beauty but comes from the whitening call, and its count of 1 shows the accepted call did not
  // write it.
  EXPECT_FALSE(ctrl_->InputWhiteningParam(3));
  EXPECT_EQ(log_.Count("devicetype do not support enable beauty ability"), 1);
  EXPECT_EQ(ctrl_->GetCameraNum(), 2);
  EXPECT_EQ(ctrl_->GetQualityTips(), "");

  ctrl_->SwitchEncode(false);
  ctrl_->SwitchDecode(false);
  ctrl_->SwitchDecode(true);
  // Encoding stops stream 1; decoding stops and restarts stream 2 together with the sub decoder,
  // in that order.
  EXPECT_EQ(n_.logic->streams, (std::vector<std::string>{"stop 1", "stop 2", "stop subdec",
                                                         "start 2", "start subdec"}));
  n_.context->logic = nullptr;
  // The room is still there, so the absent logic is reported as 1101.
  EXPECT_EQ(ctrl_->RequestRoomAVSeat(3, true, true), 1101);
  n_.context->room = nullptr;
  // Both are null now and the answer is 1201, which shows the room is checked before the logic.
  EXPECT_EQ(ctrl_->RequestRoomAVSeat(3, true, true), 1201);
  n_.context->room = n_.room;
  n_.context->logic = n_.logic;

  // An operation in flight dropped by `Reset`: not busy, and its caller answered once, with 1201.
  ASSERT_EQ(ctrl_->EnableCamera(1, true, other_, false), 0);
  ctrl_->Reset();
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), -1);
  // The dropped request was an enable, but the answer says "off", since the camera did not come
  // on.
  EXPECT_EQ(other_->calls, std::vector<std::string>{"off 1201"});
  // The device may still report after the reset; that late completion must not answer the caller a
  // second time.
  Complete(1, "\\video\\camera1", 0);
  EXPECT_EQ(other_->calls.size(), 1u);

  // So is a camera switch, whose answer names the camera it asked for.
  auto* switched = new VcSwitchDone;
  ASSERT_EQ(ctrl_->SwitchCamera(0, switched), 0);
  ctrl_->Reset();
  EXPECT_EQ(switched->calls, std::vector<std::string>{"0 1201"});
  Complete(1, "\\video\\camera0", 0);
  EXPECT_EQ(switched->calls.size(), 1u);
  switched->Release();
}

// A member as the quality text sees it.
std::unique_ptr<avclient_test::DevEndpoint> VcMember(const char* id, std::uint64_t tinyId,
                                                     bool camera) {
  // The caller owns the member; the room below keeps it in its map and hands out plain pointers
  // that last until the entry is erased.
  auto member = std::make_unique<avclient_test::DevEndpoint>(id, false);
  member->tinyId = tinyId;
  member->camera = camera;
  return member;
}

// A room whose members and requested views a case fills in directly. Looking up an unknown id
// gives null, which is how the absent "ghost" member is played.
class VcTipsRoom : public avclient_test::DevRoom {
 public:
  morvane::av::AVEndpoint* GetEndpointById(const std::string& id) override {
    auto it = members.find(id);
    return it != members.end() ? it->second.get() : nullptr;
  }
  morvane::av::AVEndpoint* GetEndpointByVideoSrcType(std::int32_t type) override {
    // Type 2 asks for the member sharing a screen; other types, or an empty screenSender, give
    // null.
    return type == 2 && !screenSender.empty() ? GetEndpointById(screenSender) : nullptr;
  }
  void GetRequestedViews(std::vector<std::string>* cameraIds, std::string* screenId,
                         std::string* mediaId) override {
    *cameraIds = cameraViews;
    *screenId = screenView;
    mediaId->clear();
  }
  std::map<std::string, std::unique_ptr<avclient_test::DevEndpoint>> members;
  std::vector<std::string> cameraViews;
  std::string screenView, screenSender;
};

// Every figure distinct, so a swapped field shows in the text.
class VcTipsLogic : public avclient_test::DevVideoLogic {
 public:
  bool GetEncodeStat(::VideoEncStat* out, std::uint32_t* w, std::uint32_t* h) override {
    Enc(out, 100);
    *w = 640;
    *h = 480;
    return true;
  }
  bool GetSubEncodeStat(std::uint64_t tinyId, ::VideoEncStat* out, std::uint32_t* w,
                        std::uint32_t* h) override {
    // The member's number is part of the figures: tiny id 10 starts them at 210, so the text also
    // shows whose statistics were asked for.
    Enc(out, 200 + static_cast<std::uint32_t>(tinyId));
    *w = 1920;
    *h = 1080;
    return true;
  }
  // Main figures start at 300 and sub figures at 500. The big picture takes the first eight, the
  // small one the next eight and the remaining 24 fields follow, so main runs from 300 to 339.
  bool GetQosParam(bool sub, ::VideoQosParam* q) override {
    std::uint32_t v = sub ? 500 : 300;
    for (VideoStreamQosParam* s : {&q->bigStream, &q->smallStream}) {
      s->codecType = static_cast<std::int32_t>(v++);
      for (std::uint32_t* f : {&s->width, &s->height, &s->frameRate, &s->bitRate, &s->gopType,
                               &s->minQP, &s->maxQP})
        *f = v++;
    }
    for (std::uint32_t* f :
         {&q->uiFecType, &q->uiIMtu, &q->uiSPMtu, &q->uiPMtu, &q->uiIFecPrecent,
          &q->uiSPFecPercent, &q->uiPFecPercent, &q->uiIFecMinPkg, &q->uiSPFecMinPkg,
          &q->uiPFecMinPkg, &q->uiIMinPkgSize, &q->uiSPMinPkgSize, &q->uiPMinPkgSize, &q->uiGop,
          &q->uiMinQP, &q->uiMaxQP, &q->uiEncMode, &q->uiUseHWAccelerate, &q->uiUseQstar,
          &q->nQclearSwitch, &q->nQclearGrade, &q->uiFms, &q->uiRcVbvRate, &q->uiFecOutBand})
      *f = v++;
    return true;
  }
  bool GetDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    // Tiny id 11 gives figures from 110 on. The sub decoder below adds 700 instead, so 13 gives
    // 713 and the two sources cannot be confused.
    Dec(out, static_cast<std::uint32_t>(tinyId) * 10);
    return true;
  }
  bool GetSubDecodeStat(std::uint64_t tinyId, ::VideoDecStat* out) override {
    Dec(out, 700 + static_cast<std::uint32_t>(tinyId));
    return true;
  }

 private:
  // Fields are numbered in the order listed: from 100, the big stream gets 104 to 109, the small
  // one 110 to 115 and agValue 124. A field inserted in the middle shifts the later numbers in the
  // expected texts.
  static void Enc(::VideoEncStat* e, std::uint32_t v) {
    e->cap_fps = v++;
    e->ifec = v++;
    e->spfec = v++;
    e->packetsSent = v++;
    for (VideoEncStreamStat* s : {&e->big, &e->small}) {
      for (std::uint32_t* f :
           {&s->codecType, &s->width, &s->height, &s->frameRate, &s->bitRate, &s->hwFlag})
        *f = v++;
    }
    for (std::uint32_t* f : {&e->videoQuality[0], &e->videoQuality[1], &e->mediaQuality,
                             &e->audioQuality, &e->gain_loss, &e->dec_loss, &e->small_break,
                             &e->enc_loss, &e->agValue})
      *f = v++;
  }
  static void Dec(::VideoDecStat* d, std::uint32_t v) {
    d->loss_r = 1234.0f;  // 12.34 %
    for (std::uint32_t* f :
         {&d->jitter_r, &d->br_r, &d->br_dec, &d->dec_fps, &d->dec_width, &d->dec_height,
          &d->dec_t, &d->pkt_r, &d->delay, &d->avg_quality0, &d->avg_quality1, &d->free_count,
          &d->hwDecoding, &d->decodeDelay})
      *f = v++;
    d->qualityValid = 1;
  }
};

// Builds the quality text from the doubles above and compares it whole, so section order, spacing
// and line ends count as well as the figures. The room is changed between calls to make sections
// appear and disappear.
TEST_F(VideoCtrl, QualityTipsOfAFixtureRoom) {
  auto* room = new VcTipsRoom;
  auto* logic = new VcTipsLogic;
  auto* roomLogic = new morvane::av::AVObject;
  n_.context->room = room;
  n_.context->logic = logic;
  n_.context->roomLogic = roomLogic;

  // No video anywhere: no text, not the bare heading.
  EXPECT_EQ(ctrl_->GetQualityTips(), "");

  // The own camera, two requested members of which one sends camera video (an absent one is
  // skipped), and a screen shared by the requested screen member.
  room->members["self"] = VcMember("self", 10, true);
  room->members["t1"] = VcMember("t1", 11, true);
  room->members["t2"] = VcMember("t2", 12, false);
  room->members["t3"] = VcMember("t3", 13, false);
  // Only "t1" should yield a receive section: "ghost" is not in the room and "t2" has no camera.
  room->cameraViews = {"ghost", "t2", "t1"};
  room->screenSender = "t3";
  room->screenView = "t3";
  // The sign after uiRcVbvRate is a full-width "＝", unlike the others; an editor that normalises
  // it breaks the comparison.
  const std::string qos =
      "流控下发: \r\n大画面[CodecType=300, W=301, H=302, FPS=303, BR=304, GOPType=305, "
      "MinQP=306, MaxQP=307]\r\n小画面[CodecType=308, W=309, H=310, FPS=311, BR=312, "
      "GOPType=313, MinQP=314, MaxQP=315]\r\n其他[FecType=316, Mtu(I=317, SP=318, P=319), "
      "FEC(I=320, SP=321, P=322) ,Pkg(I=323, SP=324, P=325), PkgSize(I=326, SP=327, P=328), "
      "GOP=329, MinQP=330, MaxQP=331, EncMode=332, HWAcc=333, QStar=334, QClearSwh=335, "
      "QClearGrade=336, FMS=337,uiRcVbvRate＝338, fecOutBand=339]\r\n";
  // The encoder figures start at 100: FEC 101 and 102, packets 103, loss 123. The blanks after "="
  // are part of the text.
  const std::string mainSend =
      "---------->主路视频发送:\r\n采集: W= 640, H= 480, FPS= 0\r\n" + qos +
      "\r\n编码: \r\n大画面[CodecType=104, W= 105, H= 106, FPS=107, BR= 108, HW= 109, AG=124]"
      "    \r\n小画面[CodecType=110, W= 111, H= 112, FPS=113, BR= 114, HW= 115]    \r\n"
      "其他[LossRate=  123, FEC(I=101, SP=102), Pkt= 103,Qua(V=116,117, M=118, A=119), "
      "STnSB(120, 121, 122)]\r\n";
  const std::string mainRecv =
      "---------->主路视频接收:\r\n---->成员=t1    解码: 画面[CodecType=116, W=114, H=115, "
      "FPS=113, BR=112 Hw=122 Delay=123]    其他[LossRate=12.34%, JitRate=110, BR_RECV=111, "
      "Pkt=117, Delay=118, Qua(119,120), FreeCnt=121, QuaValid=1]\r\n";
  // Member t3 has tiny id 13, so its figures start at 713 with the jitter rate and end at 725 with
  // the hardware flag.
  const std::string subRecv =
      "---------->辅路视频接收:\r\n成员=t3    解码: 画面[CodecType=719, W=717, H=718, FPS=716, "
      "BR=715 HW=725]    其他[LossRate=12.34%, JitRate=713, BR_RECV=714, Pkt=720, Delay=721, "
      "Qua(722,723), FreeCnt=724, QuaValid=1]\r\n";
  EXPECT_EQ(ctrl_->GetQualityTips(), "视频部分:\r\n" + mainSend + mainRecv + subRecv);

  // The screen is our own: the sub-send section instead, with its own QoS text (plain "=").
  room->screenSender = "self";
  // Erasing t1 removes the main receive section, and giving "self" no camera in the next line
  // removes the main send section. The requested screen member t3 no longer shares, so the sub
  // send section stands alone.
  room->members.erase("t1");
  room->members["self"] = VcMember("self", 10, false);
  // Written out separately because the sub text differs from the main one in padding, line breaks
  // and punctuation, not just in its figures, which start at 210 and 500.
  EXPECT_EQ(
      ctrl_->GetQualityTips(),
      "视频部分:\r\n---------->辅路视频发送:\r\n采集: W=1920, H=1080, FPS=210\r\n"
      "流控下发:\r\n大画面[CodecType=500, W=501, H=502, FPS=503, BR=504, GOPType=505, MinQP=506, "
      "MaxQP=507]   \r\n小画面[CodecType=508, W=509, H=510, FPS=511, BR=512, GOPType=513, "
      "MinQP=514, MaxQP=515]     \r\n其他[FecType=516, Mtu(I=517, SP=518, P=519), FEC(I=520, "
      "SP=521, P=522) ,Pkg(I=523, SP=524, P=525), PkgSize(I=526, SP=527, P=528), GOP=529, "
      "MinQP=530, MaxQP=531, EncMode532, HWAcc=533, QStar=534, QClearSwh=535, QClearGrade=536, "
      "FMS=537,uiRcVbvRate=538, fecOutBand=539]\r\n"
      "编码: 大画面[CodecType=214, W=215, H=216, FPS=217, BR=218, HW=219]    小画面"
      "[CodecType=220, W=221, H=222, FPS=223, BR=224 HW=225]    其他[LossRate=233, FEC(I=211, "
      "SP=212), Pkt=213,Qua(V=226,227, M=228, A=229), STnSB(230, 231, 232)]\r\n");

  // Without the room logic: no text, and the line that says why.
  n_.context->roomLogic = nullptr;
  // The room and the video logic are still set, so the missing room logic alone empties the text.
  EXPECT_EQ(ctrl_->GetQualityTips(), "");
  EXPECT_EQ(log_.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL."), 1);

  // The fixture's own objects go back in before the local ones are released; otherwise the context
  // would keep pointers to released objects during TearDown.
  n_.context->room = n_.room;
  n_.context->logic = n_.logic;
  n_.context->roomLogic = n_.roomLogic;
  room->Release();
  logic->Release();
  roomLogic->Release();
}

}  // namespace
