// The local screen share over the synthetic screen backend: the crop rectangle's clamping,
// minimum size and placement on a 1440 × 900 main screen, the bottom-left rectangle the backend
// gets, `Enable`'s answers, and 1920 × 1080 frames at 10 fps on the capture queue whatever rate
// was asked, towards the encoder and the preview.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "av/client/AVLocalScreenVideoDevice.h"
#include "av/client/AVVideoDeviceMgrImpl.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/video/ScreenBackend.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVLocalScreenVideoDeviceImpl;
using morvane::av::AVLocalScreenVideoDeviceMAC;
using platform::video::SyntheticScreenBackend;

// Drives the local screen device through the device manager, with a synthetic screen in place of a
// real one. Crop tests set a rectangle and compare both the device's view of it and the one passed
// to the backend. The frame test turns the device on, moves the test clock and counts what reaches
// the encoder and preview callbacks. Those callbacks run on the capture queue, so they record into
// globals guarded by this mutex.
std::mutex gScMu;
// A 1920 × 1080 frame is stored as 19201080. These globals are not reset between tests; only one
// test installs the callbacks, and another one that did would have to clear them first.
std::vector<std::uint32_t> gScSent;  // width × 10000 + height of each frame to the encoder
int gScPreviews = 0;
bool gScPreviewOnMain = false;
void ScOnSend(morvane::av::VideoFrame* f, void*) {
  std::lock_guard<std::mutex> g(gScMu);
  gScSent.push_back(f->desc.width * 10000 + f->desc.height);
}
void ScOnPreview(morvane::av::VideoFrame* f, void*) {
  std::lock_guard<std::mutex> g(gScMu);
  ++gScPreviews;
  // Once true it stays true, so a single preview on the main thread is enough to fail the later
  // check.
  gScPreviewOnMain = gScPreviewOnMain || morvane::av::IsOnMainThread();
}

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    backend_ = std::make_shared<SyntheticScreenBackend>(platform::video::ScreenRect{0, 0, 1440, 900});
    // The backend is put in place before the manager is created, so that the screen device picks
    // up the synthetic screen.
    AVLocalScreenVideoDeviceMAC::SetBackendForTesting(backend_);
    n_.factory->realScreen = true;
    mgr_ = morvane::av::AVVideoDeviceMgrImpl::Create();
    n_.context->mgr = mgr_;
    mgr_->Init(nullptr);
    // The manager owns the device, and this pointer is only borrowed. The cast gives null if the
    // id is unknown or names another kind of device, which the assertion below catches.
    screen_ = dynamic_cast<AVLocalScreenVideoDeviceImpl*>(
        mgr_->GetDeviceById("\\video\\local_screen_video"));
    ASSERT_NE(screen_, nullptr);
  }
  void TearDown() override {
    // The capture instance goes first, while the manager and backend still exist. The drain then
    // runs what the shutdown posted, and only after that is the test backend taken out.
    AVLocalScreenVideoDeviceMAC::DestroyInstance();
    mgr_->Uninit();
    n_.context->mgr = nullptr;
    mgr_->Release();
    TestMainThread::get().drain();
    AVLocalScreenVideoDeviceMAC::SetBackendForTesting(nullptr);
  }

  DevLogCapture log_;
  DevNeighbours n_;
  std::shared_ptr<SyntheticScreenBackend> backend_;
  morvane::av::AVVideoDeviceMgrImpl* mgr_ = nullptr;
  AVLocalScreenVideoDeviceImpl* screen_ = nullptr;
};

TEST_F(Screen, TheCropIsClampedWidenedAndPlacedOnTheMainScreen) {
  struct Row {
    std::int32_t in[4];
    std::int32_t out[4];
  };
  // All zeros mean the whole screen. In the second row 150 × 100 grows to the minimum of 192 ×
  // 144, giving a right edge of 292 and a bottom of 244. In the third there is no space to grow,
  // so the rectangle moves back to 1440 − 192 = 1248 and 900 − 144 = 756. In the fourth 1000 × 501
  // is trimmed to 992 × 500, and the last is cut to the screen.
  const Row rows[] = {
      {{0, 0, 0, 0}, {0, 0, 1440, 900}},
      {{100, 100, 250, 200}, {100, 100, 292, 244}},
      {{1400, 800, 1440, 900}, {1248, 756, 1440, 900}},
      {{0, 0, 1000, 501}, {0, 0, 992, 500}},
      {{-50, -20, 3000, 2000}, {0, 0, 1440, 900}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in[2]);
    screen_->SetScreenCaptureParam(row.in[0], row.in[1], row.in[2], row.in[3], 10);
    std::int32_t l, t, r, b;
    std::uint32_t fps;
    screen_->GetScreenCaptureParam(&l, &t, &r, &b, &fps);
    EXPECT_EQ((std::vector<std::int32_t>{l, t, r, b}),
              (std::vector<std::int32_t>{row.out[0], row.out[1], row.out[2], row.out[3]}));
    EXPECT_EQ(fps, 10u);
    // The backend's rectangle has its origin at the bottom left.
    const platform::video::ScreenRect crop = backend_->cropForTesting();
    EXPECT_EQ(crop.x, row.out[0]);
    // The vertical axis is turned round: a bottom edge of 244 on the 900 high screen gives y =
    // 656, while width and height stay the same.
    EXPECT_EQ(crop.y, 900 - row.out[3]);
    EXPECT_EQ(crop.width, row.out[2] - row.out[0]);
    EXPECT_EQ(crop.height, row.out[3] - row.out[1]);
  }
}

TEST_F(Screen, EnableAnswers) {
  // With the room present but no logic, the answer is 1101. The next part removes the room too and
  // gets 1201, so the room is checked before the logic.
  n_.context->logic = nullptr;
  EXPECT_EQ(screen_->Enable(true), 1101);
  EXPECT_EQ(n_.room->avSubStates, std::vector<std::int32_t>{1});  // made before the logic check
  n_.context->room = nullptr;
  EXPECT_EQ(screen_->Enable(true), 1201);
  EXPECT_EQ(log_.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL."), 1);
  EXPECT_FALSE(backend_->isRunning());
}

TEST_F(Screen, FramesAre1080pAtTenFramesASecondOnTheCaptureQueue) {
  screen_->SetSendFrameToEncCallback(&ScOnSend, nullptr);
  screen_->SetPreviewCallback(&ScOnPreview, nullptr);
  // Puts the status at 0 so that its steps can be followed: 1 once the share is enabled, 2 after
  // frames have been sent.
  n_.report->SetSendPkgStatus(2, 0);
  screen_->SetScreenCaptureParam(100, 100, 900, 700, 30);  // the asked rate is only kept
  ASSERT_EQ(screen_->Enable(true), 0);
  EXPECT_EQ(n_.logic->subSource, 2);
  EXPECT_EQ(n_.room->avSubStates, std::vector<std::int32_t>{1});
  EXPECT_EQ(n_.report->GetSendPkgStatus(2), 1);
  EXPECT_EQ(backend_->rateForTesting(), 10);
  // An empty task that is waited for returns only after the work queued before it has run, so the
  // first frame is counted at the starting time.
  backend_->queue().postAndWait([] {});  // the first picture, before the clock moves
  for (int i = 0; i < 10; ++i) {
    // Moves one frame interval at a time and waits for the queue after each step. Ten steps of 100
    // ms plus the first picture make the 11 frames expected below.
    TestMainThread::get().clock().advanceMs(100);
    backend_->queue().postAndWait([] {});
  }
  {
    std::lock_guard<std::mutex> g(gScMu);
    EXPECT_EQ(gScSent.size(), 11u);  // the first at once, then one every 100 ms
    // The crop is 800 × 600, yet each frame is 1920 × 1080: the output size does not follow the
    // crop.
    for (std::uint32_t size : gScSent) EXPECT_EQ(size, 1920u * 10000 + 1080);
    EXPECT_EQ(gScPreviews, 11);
    EXPECT_FALSE(gScPreviewOnMain);
  }
  EXPECT_EQ(n_.report->GetSendPkgStatus(2), 2);

  ASSERT_EQ(screen_->Enable(false), 0);
  EXPECT_FALSE(backend_->isRunning());
  // Turning the share off adds state 2 after the 1 from turning it on, so the room is told about
  // both changes, once each.
  EXPECT_EQ(n_.room->avSubStates, (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
