// The camera control over the synthetic backend: open, close and switch with their completions
// through the video device manager, the opened flags, presets, the role's web setting, rate
// changes, the picture path (padding dropped, NV12 to I420, to the current camera device), a
// request whose room ends before its completion, and the capture-device choice.

#include <gtest/gtest.h>
#include <libyuv.h>

#include <memory>
#include <string>
#include <vector>

#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/video/CaptureBackend.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVCameraDeviceMAC;
using platform::video::CaptureDeviceInfo;
using platform::video::SyntheticCaptureBackend;

// Exercises the camera control from request to picture, with a synthetic backend and a main thread
// that runs when drained. EnableCamera answers at once whether it takes a request; the completion
// follows on the main thread and passes through the device manager to a recording callback.
// Pictures travel from the capture queue through the conversion to the device's encoder callback.
// Both callbacks write to file-wide records, which Prepare clears. Prepare builds backend, manager
// and camera in that order and Release undoes it, so a test can call the pair again for another
// camera count or a new camera.
struct CcOperation {
  std::int32_t oper;
  std::string id;
  std::int32_t code;
};
std::vector<CcOperation> gCcOperations;
void CcOnOperation(morvane::av::AVDeviceMgr*, std::int32_t oper, const std::string& id,
                   std::int32_t code, void*) {
  gCcOperations.push_back({oper, id, code});
}

std::vector<std::vector<std::uint8_t>> gCcEncoded;
std::vector<std::uint32_t> gCcEncodedSizes;
// Copies the bytes, so the record does not depend on the frame's buffer after the callback. The
// size is packed as width * 10000 + height: 100 by 60 gives 1000060.
void CcOnEncode(morvane::av::VideoFrame* f, void*) {
  gCcEncoded.emplace_back(f->data, f->data + f->data_size);
  gCcEncodedSizes.push_back(f->desc.width * 10000 + f->desc.height);
}

class CameraCapture : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(2); }
  // The backend has to be in place before the manager is created and initialised, and camera_ is
  // fetched once the work queued by Init has run. After an earlier Prepare, call Release first.
  void Prepare(int cameras) {
    TestMainThread::get();
    gCcOperations.clear();
    gCcEncoded.clear();
    gCcEncodedSizes.clear();
    backend_ = std::make_shared<SyntheticCaptureBackend>(cameras);
    AVCameraDeviceMAC::SetBackendForTesting(backend_);
    n_.factory->realCameras = true;
    n_.factory->cameraCount = cameras;
    mgr_ = morvane::av::AVVideoDeviceMgrImpl::Create();
    n_.context->mgr = mgr_;
    mgr_->SetDeviceOperationCallback(&CcOnOperation, nullptr);
    mgr_->Init(nullptr);
    TestMainThread::get().drain();
    camera_ = AVCameraDeviceMAC::GetInstance();
  }
  void TearDown() override { Release(); }
  // The null check lets TearDown follow a test that has already released. Afterwards camera_ must
  // not be used until Prepare has fetched it again.
  void Release() {
    if (mgr_ == nullptr) return;
    AVCameraDeviceMAC::DestroyInstance();  // the capture stops before the devices go
    mgr_->Uninit();
    // Cleared before the manager's reference is dropped, so the context does not keep a pointer to
    // a released manager.
    n_.context->mgr = nullptr;
    mgr_->Release();
    mgr_ = nullptr;
    TestMainThread::get().drain();
    AVCameraDeviceMAC::SetBackendForTesting(nullptr);
  }
  void Drain() { TestMainThread::get().drain(); }

  DevLogCapture log_;
  DevNeighbours n_;
  std::shared_ptr<SyntheticCaptureBackend> backend_;
  morvane::av::AVVideoDeviceMgrImpl* mgr_ = nullptr;
  AVCameraDeviceMAC* camera_ = nullptr;
};

TEST_F(CameraCapture, NoDeviceMeansEveryEnableAnswers1004) {
  Release();
  Prepare(0);
  EXPECT_EQ(camera_->GetCameraCount(), 0);
  // With a count of 0 the range check refuses even id 0, because 0 >= 0.
  EXPECT_EQ(camera_->EnableCamera(0, true), 1004);
  EXPECT_EQ(log_.Count("camera_id < 0 || camera_id >= s_camera_count. camera_id = 0."), 1);
}

TEST_F(CameraCapture, OpenSwitchAndCloseCompleteThroughTheManager) {
  EXPECT_EQ(camera_->EnableCamera(0, true), 0);
  EXPECT_TRUE(gCcOperations.empty());  // always after the call
  Drain();
  ASSERT_EQ(gCcOperations.size(), 1u);
  EXPECT_EQ(gCcOperations[0].oper, 1);
  EXPECT_EQ(gCcOperations[0].id, "\\video\\camera0");
  EXPECT_EQ(gCcOperations[0].code, 0);
  EXPECT_TRUE(camera_->IsOpened(0));
  EXPECT_EQ(backend_->deviceForTesting(), 0);

  // Selecting another camera while one is open switches to it.
  EXPECT_EQ(camera_->EnableCamera(1, true), 0);
  Drain();
  EXPECT_EQ(camera_->GetCurrentCameraId(), 1);
  EXPECT_TRUE(camera_->IsOpened(1));
  EXPECT_FALSE(camera_->IsOpened(0));
  EXPECT_EQ(backend_->deviceForTesting(), 1);
  EXPECT_EQ(gCcOperations.back().id, "\\video\\camera1");

  // A failed completion clears every flag and keeps the current camera.
  camera_->OnOpenCamera(1, 0);
  EXPECT_FALSE(camera_->IsOpened(0));
  EXPECT_FALSE(camera_->IsOpened(1));
  EXPECT_EQ(camera_->GetCurrentCameraId(), 1);
  EXPECT_EQ(gCcOperations.back().code, 1);

  // Both opened flags are clear at this point, yet the close is accepted and completes as
  // operation 2.
  EXPECT_EQ(camera_->EnableCamera(1, false), 0);
  Drain();
  EXPECT_EQ(gCcOperations.back().oper, 2);
  EXPECT_FALSE(backend_->isRunning());
}

// The room's state counts twice: in the call, where 1201 is the return value, and in the
// completion, where 1201 arrives as the code and the capture ends up stopped.
TEST_F(CameraCapture, ARequestWhoseRoomEndsStillCompletes) {
  EXPECT_EQ(camera_->EnableCamera(0, true), 0);
  n_.context->roomState = 0;  // the room goes before the completion runs
  Drain();
  ASSERT_EQ(gCcOperations.size(), 1u);
  EXPECT_EQ(gCcOperations[0].code, 1201);
  EXPECT_FALSE(camera_->IsOpened(0));
  EXPECT_FALSE(backend_->isRunning());
  EXPECT_EQ(camera_->EnableCamera(0, true), 1201);

  n_.context->roomState = 2;
  EXPECT_EQ(camera_->EnableCamera(0, true), 0);  // an open again, not a switch
  Drain();
  EXPECT_EQ(gCcOperations.back().code, 0);
  EXPECT_TRUE(camera_->IsOpened(0));
}

TEST_F(CameraCapture, PresetsAndRates) {
  EXPECT_FALSE(camera_->SetPreset(0));  // no capture yet
  ASSERT_EQ(camera_->EnableCamera(0, true), 0);
  Drain();
  EXPECT_EQ(backend_->widthForTesting(), 640);
  EXPECT_EQ(backend_->rateForTesting(), 20);
  // A new camera starts with index 2, so asking for it changes nothing and answers false.
  EXPECT_FALSE(camera_->SetPreset(2));  // the index in force
  EXPECT_EQ(backend_->widthForTesting(), 640);
  EXPECT_TRUE(camera_->SetPreset(0));
  EXPECT_EQ(backend_->widthForTesting(), 192);
  EXPECT_EQ(backend_->heightForTesting(), 144);
  EXPECT_TRUE(camera_->SetPreset(4));
  EXPECT_EQ(backend_->widthForTesting(), 640);
  EXPECT_EQ(backend_->heightForTesting(), 480);
  // A push may lower the rate.
  camera_->ChangeFps(30);
  camera_->ChangeFps(8);
  EXPECT_EQ(camera_->GetFps(), 8);
  EXPECT_EQ(backend_->rateForTesting(), 8);
  camera_->ChangeFps(0);
  EXPECT_EQ(camera_->GetFps(), 8);
}

TEST_F(CameraCapture, TheWebSettingChoosesTheStartingSizeAndRate) {
  struct Row {
    int index, fps;
    bool answer;
    int width, height, rate;
  };
  // Index and rate are judged separately. Index 2 is refused, being in force already, yet its rate
  // of 15 is used; rates 0 and 10 are refused and leave 20, while the index given with them is
  // still accepted.
  const Row rows[] = {
      {3, 15, true, 640, 480, 15}, {2, 15, false, 640, 480, 15}, {1, 0, true, 640, 480, 20},
      {4, 12, true, 640, 480, 12}, {0, 15, true, 192, 144, 15},  {5, 15, true, 960, 540, 15},
      {6, 10, true, 1280, 720, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    // Each row gets a new camera, since an index accepted in one row would otherwise be in force
    // for the next.
    Release();
    Prepare(1);
    // The log capture outlives Release and Prepare, so it is emptied to count this row's lines
    // alone.
    log_.Clear();
    EXPECT_EQ(camera_->SetWebConfig(row.index, row.fps), row.answer);
    if (row.fps <= 10) {
      EXPECT_EQ(log_.Count("AVCameraDeviceMAC SetWebConfig set fps failed " +
                           std::to_string(row.fps) + "!!"),
                1);
    }
    EXPECT_EQ(camera_->GetWebPresetIndex(), row.answer ? row.index : -1);
    ASSERT_EQ(camera_->EnableCamera(0, true), 0);
    EXPECT_EQ(backend_->widthForTesting(), row.width);
    EXPECT_EQ(backend_->heightForTesting(), row.height);
    EXPECT_EQ(backend_->rateForTesting(), row.rate);
    Drain();
  }
}

TEST_F(CameraCapture, PicturesArriveUnpaddedAsI420AtTheCurrentCamera) {
  ASSERT_EQ(camera_->EnableCamera(1, true), 0);
  Drain();
  // The encoder callback is set after this wait, so the first picture is not recorded and the
  // single entry expected below is the hand-made one.
  backend_->queue().postAndWait([] {});  // the capture's first picture is through
  morvane::av::AVDeviceImpl* device = nullptr;
  mgr_->GetCameraDeviceByIndex(1, &device);
  ASSERT_NE(device, nullptr);
  dynamic_cast<morvane::av::AVVideoDevice*>(device)->SetSendFrameToEncCallback(&CcOnEncode,
                                                                               nullptr);
  // 100 wide: the picture's rows are padded to 112 bytes.
  platform::video::PixelBuffer picture(100, 60, platform::video::PixelFormat::kNV12);
  platform::video::DrawSyntheticCameraFrame(0, 7, picture);
  ASSERT_EQ(picture.pitch(0), 112);
  camera_->OnCaptureFrame(picture, 0);
  ASSERT_EQ(gCcEncoded.size(), 1u);
  // I420 takes 6000 bytes for Y and 1500 each for U and V, 9000 in all, which puts U at 6000 and V
  // at 7500. With the padding left in, 112 * 90 = 10080 bytes would arrive.
  EXPECT_EQ(gCcEncoded[0].size(), 100u * 90);
  EXPECT_EQ(gCcEncodedSizes[0], 100u * 10000 + 60);
  std::vector<std::uint8_t> expected(100 * 90);
  libyuv::NV12ToI420(picture.plane(0), picture.pitch(0), picture.plane(1), picture.pitch(1),
                     expected.data(), 100, expected.data() + 6000, 50, expected.data() + 7500,
                     50, 100, 60);
  EXPECT_EQ(gCcEncoded[0], expected);

  // Frames of the running capture reach the same device on the capture queue.
  gCcEncoded.clear();
  // At the starting rate of 20 a second, each 50 ms step is one picture's time, and waiting on the
  // capture queue lets the picture through before the count is read. Asking for 2 out of 3 leaves
  // room for where the steps fall.
  for (int i = 0; i < 3; ++i) {
    TestMainThread::get().advanceMs(50);
    backend_->queue().postAndWait([] {});
  }
  EXPECT_GE(gCcEncoded.size(), 2u);
  device->Release();
}

TEST(CaptureDeviceChoice, LastConnectedAndUnusedElseTheFirst) {
  auto dev = [](bool connected, bool inUse) {
    CaptureDeviceInfo info;
    info.connected = connected;
    info.inUse = inUse;
    return info;
  };
  EXPECT_EQ(morvane::av::ChooseCaptureDevice({}), -1);
  EXPECT_EQ(morvane::av::ChooseCaptureDevice({dev(true, false), dev(true, false)}), 1);
  EXPECT_EQ(morvane::av::ChooseCaptureDevice({dev(true, false), dev(true, true)}), 0);
  // Neither device qualifies, the first being in use and the second not connected, so the choice
  // falls back to index 0 even though that one is in use.
  EXPECT_EQ(morvane::av::ChooseCaptureDevice({dev(true, true), dev(false, false)}), 0);
  EXPECT_EQ(
      morvane::av::ChooseCaptureDevice({dev(true, true), dev(true, false), dev(true, true)}), 1);
}

}  // namespace
