// The video control over the real video device manager with scripted local devices: camera
// enable and disable, the camera-class exclusion, completions exactly once, external capture,
// watermarks (limits, conversion, key alpha, the encoder's copy while more are added), beauty
// and whitening, the AV seat, streams and `Reset`.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "av/client/AVCallbackSafe.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/AVVideoCtrlImpl.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/MainThreadTask.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "av/client/tests/support/TestMainThread.h"

namespace {

using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using avclient_test::TestMainThread;
using morvane::av::AVVideoCtrlImpl;
using morvane::av::WaterMarkInfo;

class VcEnableDone : public morvane::av::AVEnableCallbackSafe {
 public:
  void OnComplete(bool enable, std::int32_t result, const std::string&) override {
    calls.push_back(std::string(enable ? "on " : "off ") + std::to_string(result));
  }
  std::vector<std::string> calls;
};
class VcSwitchDone : public morvane::av::AVSwitchCallbackSafe {
 public:
  void OnComplete(std::int32_t id, std::int32_t result, const std::string&) override {
    calls.push_back(std::to_string(id) + " " + std::to_string(result));
  }
  std::vector<std::string> calls;
};

class VideoCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    n_.factory->cameraCount = 2;
    n_.factory->realExternal = true;
    mgr_ = morvane::av::AVVideoDeviceMgrImpl::Create();
    n_.context->mgr = mgr_;
    mgr_->Init(nullptr);
    ctrl_ = AVVideoCtrlImpl::Create();
    done_ = new VcEnableDone;
    other_ = new VcEnableDone;
  }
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
    mgr_->OnDeviceOperation(oper, id, code);
  }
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
  EXPECT_EQ(ctrl_->EnableCamera(-1, true, done_, true), 0);
  EXPECT_EQ(Enables().back(), std::make_pair(std::string("\\video\\camera0"), true));
  EXPECT_EQ(n_.room->avStates.back(), 3);  // the seat asked for with the camera
  EXPECT_EQ(n_.logic->sendFlag, 1);
  EXPECT_TRUE(ctrl_->IsCameraBusyForTesting());
  Complete(1, "\\video\\camera0", 0);
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), 0);
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());

  EXPECT_EQ(ctrl_->EnableCamera(7, false, other_, true), 0);
  EXPECT_EQ(Enables().back(), std::make_pair(std::string("\\video\\camera0"), false));
  EXPECT_EQ(n_.room->avStates.back(), 1);
  EXPECT_EQ(n_.logic->sendFlag, 0);
  Complete(2, "\\video\\camera0", 0);
  EXPECT_EQ(other_->calls, std::vector<std::string>{"off 0"});
  EXPECT_EQ(done_->calls.size(), 1u);
}

TEST_F(VideoCtrl, OneCameraClassOperationAtATimeEachCompletedOnce) {
  ASSERT_EQ(ctrl_->EnableCamera(0, true, done_, false), 0);
  EXPECT_EQ(ctrl_->EnableCamera(1, true, other_, false), 1002);
  EXPECT_EQ(ctrl_->EnableExternalCapture(true, false, other_), 1002);
  auto* switched = new VcSwitchDone;
  EXPECT_EQ(ctrl_->SwitchCamera(1, switched), 1002);
  Complete(1, "\\video\\camera0", 0);
  Complete(1, "\\video\\camera0", 0);  // a stray second completion reaches nobody
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_TRUE(other_->calls.empty());

  EXPECT_EQ(ctrl_->SwitchCamera(1, switched), 0);
  Complete(1, "\\video\\camera1", 0);
  EXPECT_EQ(switched->calls, std::vector<std::string>{"1 0"});
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), 1);
  switched->Release();

  // A refused start answers at once and keeps nothing busy; no completion follows.
  n_.factory->enableResult["\\video\\camera"] = 1;
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 1);
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  EXPECT_EQ(ctrl_->EnableCamera(9, true, other_, false), 1301);
  EXPECT_TRUE(other_->calls.empty());
}

TEST_F(VideoCtrl, ExternalCaptureAlreadyInTheStateAnswersZeroAndRenders) {
  EXPECT_EQ(ctrl_->EnableExternalCapture(false, true, done_), 0);  // not selected: 1003 inside
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  auto* external = dynamic_cast<morvane::av::AVExternalCaptureImpl*>(
      mgr_->GetDeviceById("\\video\\external_capture"));
  ASSERT_NE(external, nullptr);
  EXPECT_TRUE(external->ShouldRender());
  EXPECT_TRUE(done_->calls.empty());

  EXPECT_EQ(ctrl_->EnableExternalCapture(true, false, done_), 0);
  EXPECT_TRUE(ctrl_->IsCameraBusyForTesting());
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 1002);
  TestMainThread::get().drain();  // the device's own completion
  EXPECT_EQ(done_->calls, std::vector<std::string>{"on 0"});
  EXPECT_FALSE(external->ShouldRender());

  // Frames from the application reach the device with source type 1.
  std::vector<std::uint8_t> pixels(640 * 480 * 3 / 2);
  morvane::av::VideoFrame f;
  f.desc.width = 640;
  f.desc.height = 480;
  f.desc.src_type = 7;
  f.data = pixels.data();
  f.data_size = static_cast<std::uint32_t>(pixels.size());
  EXPECT_EQ(ctrl_->FillExternalCaptureFrame(&f), 0);
  EXPECT_EQ(f.desc.src_type, 1);
  n_.context->roomState = 1;
  EXPECT_EQ(ctrl_->FillExternalCaptureFrame(&f), 1201);
}

TEST_F(VideoCtrl, ChecksAnswerBeforeAnythingHappensAndTheScreenIsApart) {
  n_.context->roomState = 1;
  EXPECT_EQ(ctrl_->EnableCamera(0, true, done_, false), 1201);
  EXPECT_EQ(ctrl_->EnableScreen(true, done_), 1201);
  n_.context->roomState = 2;
  std::int32_t offMain = 0;
  std::thread([&] { offMain = ctrl_->EnableCamera(0, true, done_, false); }).join();
  EXPECT_EQ(offMain, 1007);
  EXPECT_TRUE(Enables().empty());
  // The screen share has its own exclusion, beside the camera's.
  EXPECT_EQ(ctrl_->EnableScreen(true, done_), 0);
  EXPECT_EQ(ctrl_->EnableScreen(false, other_), 1002);
  EXPECT_EQ(ctrl_->EnableCamera(0, true, other_, false), 0);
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
  const Row rows[] = {
      {3, 162, 80, 1004}, {3, 159, 80, 1004}, {3, 160, 82, 1004}, {3, 160, 80, 0},
      {3, 160, 80, 1003}, {9, 10, 10, 1004},  {0, 10, 10, 1004},  {7, 48, 24, 0},
      {4, 160, 61, 1004},  // the largest height is odd
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + std::to_string(row.width) + "x" +
                 std::to_string(row.height));
    EXPECT_EQ(ctrl_->AddWaterMark(row.type, argb.data(), row.width, row.height), row.result);
  }
  EXPECT_EQ(ctrl_->AddWaterMark(1, nullptr, 10, 10), 1004);
  std::map<std::int32_t, WaterMarkInfo> marks;
  ctrl_->GetWaterMarks(&marks);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[3].image->size(), 160u * 80 * 3 / 2);
}

TEST(WaterMarkConversion, GoldenPixelsAndKeyAlpha) {
  // Red, opaque black, transparent, half-transparent blue (A, R, G, B).
  const std::uint8_t argb[] = {255, 255, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 128, 0, 0, 255};
  std::vector<std::uint8_t> i420;
  std::int32_t key = 0;
  morvane::av::ConvertWaterMark(argb, 2, 2, &i420, &key);
  EXPECT_EQ(i420, (std::vector<std::uint8_t>{76, 1, 0, 28, 255, 108}));
  EXPECT_EQ(key, 255);

  struct Row {
    std::vector<std::uint8_t> alphas;
    std::int32_t key;
  };
  const Row rows[] = {
      {{255, 200, 255, 10}, 255},  // nothing transparent
      {{128, 128, 0, 128}, 128},
      {{0, 0, 0, 0}, 1},
      {{0, 7, 9, 0}, 7},  // a tie takes the lower
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> pixels;
    for (std::uint8_t a : row.alphas) pixels.insert(pixels.end(), {a, 50, 60, 70});
    morvane::av::ConvertWaterMark(pixels.data(), 2, 2, &i420, &key);
    EXPECT_EQ(key, row.key);
  }
}

TEST_F(VideoCtrl, TheEncodersCopyStaysValidWhileMarksAreAdded) {
  std::vector<std::uint8_t> argb(80 * 40 * 4, 200);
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
  for (int t = 2; t <= 8; ++t) {
    std::vector<std::uint8_t> img(sizes[t - 2][0] * sizes[t - 2][1] * 4, 100);
    EXPECT_EQ(ctrl_->AddWaterMark(t, img.data(), sizes[t - 2][0], sizes[t - 2][1]), 0);
  }
  stop = true;
  encoder.join();
  EXPECT_GT(sum.load(), 0u);
}

TEST_F(VideoCtrl, BeautyWhiteningSeatStreamsAndReset) {
  EXPECT_FALSE(ctrl_->InputBeautyParam(3));  // no camera opened yet
  EXPECT_EQ(log_.Count("not open camera"), 1);
  ASSERT_EQ(ctrl_->EnableCamera(0, true, done_, false), 0);
  Complete(1, "\\video\\camera0", 0);
  EXPECT_TRUE(ctrl_->InputBeautyParam(3));
  EXPECT_FALSE(ctrl_->InputWhiteningParam(3));
  EXPECT_EQ(log_.Count("devicetype do not support enable beauty ability"), 1);
  EXPECT_EQ(ctrl_->GetCameraNum(), 2);
  EXPECT_EQ(ctrl_->GetQualityTips(), "");

  ctrl_->SwitchEncode(false);
  ctrl_->SwitchDecode(false);
  ctrl_->SwitchDecode(true);
  EXPECT_EQ(n_.logic->streams, (std::vector<std::string>{"stop 1", "stop 2", "stop subdec",
                                                         "start 2", "start subdec"}));
  n_.context->logic = nullptr;
  EXPECT_EQ(ctrl_->RequestRoomAVSeat(3, true, true), 1101);
  n_.context->room = nullptr;
  EXPECT_EQ(ctrl_->RequestRoomAVSeat(3, true, true), 1201);
  n_.context->room = n_.room;
  n_.context->logic = n_.logic;

  // An operation in flight dropped by `Reset`: not busy, and its caller answered once, with 1201.
  ASSERT_EQ(ctrl_->EnableCamera(1, true, other_, false), 0);
  ctrl_->Reset();
  EXPECT_FALSE(ctrl_->IsCameraBusyForTesting());
  EXPECT_EQ(ctrl_->GetCurrentCameraIdForTesting(), -1);
  EXPECT_EQ(other_->calls, std::vector<std::string>{"off 1201"});
  Complete(1, "\\video\\camera1", 0);
  EXPECT_EQ(other_->calls.size(), 1u);
}

}  // namespace
