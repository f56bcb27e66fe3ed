// The camera device: its select and deselect over the camera control (synthetic backend), the
// send-package channels, the beauty stages by frame width and level, the pre-process and encode
// callbacks, one preview in flight with a reused copy buffer, the shared 10-second line and the
// capture statistics.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVBeautySafeImpl.h"
#include "av/client/AVCameraDeviceImpl.h"
#include "av/client/AVCameraDeviceMAC.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"
#include "platform/ComponentRegistry.h"
#include "platform/video/CaptureBackend.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVCameraDeviceImpl;
using morvane::av::AVCameraDeviceMAC;
using morvane::av::VideoFrame;

// Guards gCamCalls, because frames may be handed in from a thread other than the test's; the notes
// keep the order in which the stages ran.
std::mutex gCamCallsMu;
std::vector<std::string> gCamCalls;  // beauty stages, pre-process, encode
void CamNote(const std::string& s) {
  std::lock_guard<std::mutex> g(gCamCallsMu);
  gCamCalls.push_back(s);
}

// Notes each call under the name it was built with, so a test can read from "small" or "large"
// which factory method the camera chose.
class CamFrameFilter : public morvane::av::AVFrameBeautyFilter {
 public:
  explicit CamFrameFilter(std::string name) : name_(std::move(name)) {}
  void Init(std::int32_t w, std::int32_t) override { CamNote(name_ + " init " + std::to_string(w)); }
  void SetLevel(std::int32_t level) override { CamNote(name_ + " level " + std::to_string(level)); }
  // Overwrites the first byte in place: Frame fills the picture with 100, so a 1 there afterwards
  // shows the stage worked on the caller's own buffer.
  bool Process(std::uint8_t* frame, std::int32_t) override {
    frame[0] = 1;  // the stages may change pixels
    CamNote(name_ + " process");
    return true;
  }

 private:
  std::string name_;
};
// Only ToneProcess leaves a note, as "brighten"; the expected call lists therefore say nothing
// about whether the other skin calls ran.
class CamSkinFilter : public morvane::av::AVSkinBeautyFilter {
 public:
  void Init(std::int32_t, std::int32_t) override {}
  float SkinBeautySetLevel(std::int32_t, float b) override { return b; }
  bool SkinBeautyProcess(std::uint8_t*) override { return true; }
  bool ToneProcess(std::uint8_t*) override {
    CamNote("brighten");
    return true;
  }
};
class CamFilters : public morvane::av::AVBeautyFilterFactory {
 public:
  std::unique_ptr<morvane::av::AVFrameBeautyFilter> CreateNarrowFrameFilter() override {
    return std::make_unique<CamFrameFilter>("small");
  }
  std::unique_ptr<morvane::av::AVSkinBeautyFilter> CreateSkinFilter() override {
    return std::make_unique<CamSkinFilter>();
  }
  std::unique_ptr<morvane::av::AVFrameBeautyFilter> CreateWideFrameFilter() override {
    return std::make_unique<CamFrameFilter>("large");
  }
};

// The address is kept as a number only to compare buffers between previews; it is never turned
// back into a pointer.
struct CamPreview {
  std::uintptr_t data;
  std::uint32_t size;
  bool onMain;
};
std::vector<CamPreview> gCamPreviews;
// Appends without a lock, unlike CamNote: the tests expect delivery on the main thread, which is
// also where they read the list.
void CamOnPreview(VideoFrame* f, void*) {
  gCamPreviews.push_back({reinterpret_cast<std::uintptr_t>(f->data), f->data_size,
                          morvane::av::IsOnMainThread()});
}
void CamOnPre(VideoFrame*, void*) { CamNote("pre"); }
void CamOnEncode(VideoFrame*, void*) { CamNote("encode"); }

morvane::av::AVDevice::Info CamInfo(const char* id) {
  morvane::av::AVDevice::Info info;
  info.id = id;
  return info;
}

class Camera : public ::testing::Test {
 protected:
  // The filter factory and the one-camera backend are in place before the camera is made, so a
  // lookup from then on finds the test's own.
  void SetUp() override {
    TestMainThread::get();
    gCamCalls.clear();
    gCamPreviews.clear();
    platform::ComponentRegistry::instance().put<morvane::av::AVBeautyFilterFactory>(
        morvane::av::kAVBeautyFilterFactoryName, std::make_shared<CamFilters>());
    AVCameraDeviceMAC::SetBackendForTesting(
        std::make_shared<platform::video::SyntheticCaptureBackend>(1));
    camera_ = Make("\\video\\camera0", 0);
  }
  // The first drain runs queued work while the camera is still held; the second runs whatever the
  // release and the destroy queued, before backend and factory are taken away.
  void TearDown() override {
    TestMainThread::get().drain();
    camera_->Release();
    AVCameraDeviceMAC::DestroyInstance();
    TestMainThread::get().drain();
    AVCameraDeviceMAC::SetBackendForTesting(nullptr);
    platform::ComponentRegistry::instance().remove(morvane::av::kAVBeautyFilterFactoryName);
  }
  // The caller owns the result and must Release it. The index selects the backend's camera, and
  // with one synthetic camera only 0 can be opened.
  static AVCameraDeviceImpl* Make(const char* id, int index) {
    AVCameraDeviceImpl* c = AVCameraDeviceImpl::Create(CamInfo(id));
    c->index = index;
    c->SetPreviewCallback(&CamOnPreview, nullptr);
    c->SetPreTreatmentCallback(&CamOnPre, nullptr);
    c->SetSendFrameToEncCallback(&CamOnEncode, nullptr);
    return c;
  }
  // One frame of `w` × `h` handed in on the calling thread.
  void Frame(AVCameraDeviceImpl* c, std::uint32_t w, std::uint32_t h) {
    // One byte of luma per pixel plus half as much chroma: 64 × 48 gives 4608 bytes. Each call
    // refills the buffer, so no mark from an earlier frame survives.
    pixels_.assign(w * h * 3 / 2, 100);
    VideoFrame f;
    f.desc.width = w;
    f.desc.height = h;
    f.desc.src_type = 1;
    f.data = pixels_.data();
    f.data_size = static_cast<std::uint32_t>(pixels_.size());
    c->OnCaptureFrame(f);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(gCamCallsMu);
    return gCamCalls;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> g(gCamCallsMu);
    gCamCalls.clear();
  }

  DevLogCapture log_;
  DevNeighbours n_;
  AVCameraDeviceImpl* camera_ = nullptr;
  std::vector<std::uint8_t> pixels_;
};

TEST_F(Camera, EnableWithoutARoomNeverAsksTheCameraControl) {
  n_.context->room = nullptr;
  EXPECT_EQ(camera_->Enable(true), 1201);
  EXPECT_EQ(log_.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL."), 1);
  // Still null, so the refusal came before any camera control was created.
  EXPECT_EQ(AVCameraDeviceMAC::Peek(), nullptr);
  // The room is put back so that the second refusal can come only from the absent logic.
  n_.context->room = n_.room;
  n_.context->logic = nullptr;
  EXPECT_EQ(camera_->Enable(true), 1101);
}

TEST_F(Camera, SelectResultsAndTheFirstEnableResult) {
  AVCameraDeviceImpl* beyond = Make("\\video\\camera1", 1);  // one camera only
  EXPECT_EQ(beyond->Enable(true), 1004);
  EXPECT_EQ(beyond->GetFirstEnableResult(), 0u);
  EXPECT_EQ(n_.report->GetSendPkgStatus(0), 0);
  beyond->Release();

  n_.report->SetSendPkgStatus(0, 3);  // final: kept
  AVCameraDeviceImpl* again = Make("\\video\\camera1", 1);
  EXPECT_EQ(again->Enable(true), 1004);
  EXPECT_EQ(n_.report->GetSendPkgStatus(0), 3);
  // The same object is tried again with a valid index. Its earlier failure left the first enable
  // result at 0, and this success sets it to 1.
  again->index = 0;
  EXPECT_EQ(again->Enable(true), 0);
  EXPECT_EQ(again->GetFirstEnableResult(), 1u);
  EXPECT_EQ(n_.report->GetSendPkgStatus(1), 1);
  EXPECT_EQ(n_.room->avStates.back(), 3);
  EXPECT_EQ(n_.logic->cameraState, 1);
  TestMainThread::get().drain();
  EXPECT_TRUE(AVCameraDeviceMAC::Peek()->IsOpened(0));
  again->Release();
}

TEST_F(Camera, SendPackageChannelsBySize) {
  // Both channels start at 1 so that a move to 2 is visible. The 318-wide frame moves channel 1
  // only; the 320-wide one moves channel 0.
  n_.report->SetSendPkgStatus(0, 1);
  n_.report->SetSendPkgStatus(1, 1);
  Frame(camera_, 318, 240);
  EXPECT_EQ(n_.report->GetSendPkgStatus(1), 2);
  EXPECT_EQ(n_.report->GetSendPkgStatus(0), 1);
  Frame(camera_, 320, 240);
  EXPECT_EQ(n_.report->GetSendPkgStatus(0), 2);
}

TEST_F(Camera, BeautyStagesByLevelAndWidth) {
  struct Row {
    float level;
    std::uint32_t width;
    std::vector<std::string> calls;
  };
  // Levels of 0 and below skip the filters, 12 is capped at 9, and 4.5 reaches the filter as 4.
  // Width 640 takes the large filter, 638 the small one.
  const Row rows[] = {
      {0, 640, {"pre", "encode"}},
      {-3, 640, {"pre", "encode"}},
      {12, 640, {"large init 640", "large level 9", "large process", "brighten", "pre", "encode"}},
      {4.5f, 638, {"small init 638", "small level 4", "small process", "brighten", "pre", "encode"}},
  };
  camera_->SetBeautyConfigured(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    camera_->InputBeautyParam(row.level);
    // Cleared after the level is set, so the init and level notes in the expected rows must come
    // from the frame itself.
    ClearCalls();
    Frame(camera_, row.width, 480);
    EXPECT_EQ(Calls(), row.calls);
    // More than two calls means a frame filter ran and left its 1; otherwise the 100 from the fill
    // must be intact.
    EXPECT_EQ(pixels_[0], row.calls.size() > 2 ? 1 : 100);
    TestMainThread::get().drain();
  }
  EXPECT_EQ(n_.stats->featureCalls[2], 4);  // each level reaches the statistics in the room
}

TEST_F(Camera, OnePreviewInFlightAndTheCopyBufferReused) {
  // Off the main thread a preview has to wait for the main loop. The second frame finds the first
  // still waiting, so it loses its preview but is still pre-processed and encoded.
  std::thread([&] {
    Frame(camera_, 64, 48);
    Frame(camera_, 64, 48);
  }).join();
  EXPECT_EQ(log_.Count("frame_buf_info_.is_occupied is 1."), 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"pre", "encode", "pre", "encode"}));
  EXPECT_TRUE(gCamPreviews.empty());
  TestMainThread::get().drain();
  ASSERT_EQ(gCamPreviews.size(), 1u);
  EXPECT_TRUE(gCamPreviews[0].onMain);

  Frame(camera_, 64, 48);  // on the main thread: delivered at once
  ASSERT_EQ(gCamPreviews.size(), 2u);
  EXPECT_EQ(gCamPreviews[1].data, gCamPreviews[0].data);
  // A smaller frame must report its own size, 32 × 24 × 3 / 2 = 1152 bytes, not that of the larger
  // picture before it.
  Frame(camera_, 32, 24);
  ASSERT_EQ(gCamPreviews.size(), 3u);
  EXPECT_EQ(gCamPreviews[2].size, 32u * 24 * 3 / 2);
}

TEST_F(Camera, TheTenSecondLineIsSharedByAllCameras) {
  AVCameraDeviceImpl* second = Make("\\video\\camera1", 1);
  for (int i = 0; i < 12; ++i) {
    // Frames fall at 0, 1, … 10 s, so the line comes with the eleventh: six from one camera and
    // five from the other. Counts kept per camera could not reach 11.
    Frame(i % 2 == 0 ? camera_ : second, 64, 48);
    TestMainThread::get().advanceMs(1000);
  }
  EXPECT_EQ(log_.Count("AVRENDER in 10 secs. camera. frame_count = 11., width:64 height:48"), 1);
  EXPECT_EQ(log_.Count("AVRENDER in 10 secs. camera."), 1);
  second->Release();
}

TEST_F(Camera, CaptureStatisticsWhileOpenAndBucketsSaturate) {
  // The camera has to be open for its frames to count in the statistics.
  ASSERT_EQ(camera_->Enable(true), 0);
  TestMainThread::get().drain();
  // A little over 20 s at 15 fps: two full windows.
  for (int i = 0; i < 320; ++i) {
    Frame(camera_, 16, 16);
    // Steps of 66, 66 and 67 ms average 66.3 ms, close to 15 fps; 320 frames span about 21.2 s.
    TestMainThread::get().advanceMs(i % 3 == 2 ? 67 : 66);
  }
  EXPECT_GE(camera_->GetAverageCaptureFps(), 14u);
  EXPECT_LE(camera_->GetAverageCaptureFps(), 15u);
  // Each bucket is an 8-bit counter, so bucket 6 starts at bit 48.
  EXPECT_EQ(camera_->GetCaptureFpsDistribution() >> 48 & 0xFF, 2u);  // 150 a window: bucket 6

  // 300 windows of 100 frames: bucket 5 stops at 255 and never spills into bucket 6.
  for (int w = 0; w < 300; ++w) {
    // 100 frames 100 ms apart fill one 10-second window.
    for (int i = 0; i < 100; ++i) {
      Frame(camera_, 16, 16);
      TestMainThread::get().clock().advanceMs(100);
    }
  }
  const std::uint64_t packed = camera_->GetCaptureFpsDistribution();
  EXPECT_EQ(packed >> 40 & 0xFF, 255u);
  // Without the stop at 255, the 256th window would carry into bit 48 and change this count of 2.
  EXPECT_EQ(packed >> 48 & 0xFF, 2u);
}

}  // namespace
