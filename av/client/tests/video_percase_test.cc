// The video control over the fake engine: camera and screen completions, external frames and
// their conversion, frame hooks.

#include <gtest/gtest.h>
#include <libyuv.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "av/client/SorelVideoCtrl.h"
#include "av/client/tests/support/ContextFixture.h"
#include "platform/MainScreen.h"
#include "platform/NotificationCenter.h"

namespace {

using avclient_test::ContextFixture;
using avclient_test::FakeEngine;
using morvane::av::SorelFrameDesc;
using morvane::av::SorelVideoCtrlImpl;
using morvane::av::SorelVideoFrame;

// Runs the video control inside an entered context whose engine is a fake that records what it is
// asked. Requests go down with a callback, and main_->drain() lets the queued answers come back,
// so tests look before and after it to tell a return code from a completion. External frames are
// checked, converted to I420 and kept by the fake in videoProxy.filled, while camera and remote
// frames enter through registered hooks and reach the delegates. Each test calls Enter() before
// Video(), which fetches the control from the context.
class VideoTest : public ContextFixture {
 protected:
  // The cast is unchecked and relies on the context holding this implementation. The shared
  // pointer also keeps the control readable after its context is gone, which the teardown check on
  // isCameraOn needs.
  std::shared_ptr<SorelVideoCtrlImpl> Video() {
    return std::static_pointer_cast<SorelVideoCtrlImpl>(context_->videoCtrl());
  }
};

// Copies the fields and pixels out during the callback, so tests can compare them later without
// relying on the frame's own memory.
class VideoRemoteRecorder : public morvane::av::SorelRemoteVideoDelegate {
 public:
  struct Seen {
    std::string id;
    std::uint32_t w, h;
    std::int32_t rotate;
    std::int64_t src;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Seen> seen;
  void OnVideoPreview(SorelVideoFrame* f) override {
    seen.push_back({f->identifier.value_or(""), f->frameDesc->width, f->frameDesc->height,
                    f->frameDesc->rotate, f->frameDesc->srcType,
                    std::vector<std::uint8_t>(f->data, f->data + f->dataSize)});
  }
};

// The frame borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. The size comes from the vector and not from w × h, which lets a test describe a frame
// larger than its data.
SorelVideoFrame MakeExternalFrame(std::vector<std::uint8_t>& pixels, std::uint32_t w,
                                  std::uint32_t h, std::int64_t format, std::uint32_t stride = 0) {
  SorelVideoFrame f;
  f.data = pixels.data();
  f.dataSize = static_cast<std::uint32_t>(pixels.size());
  f.stride = stride;
  f.frameDesc = std::make_shared<SorelFrameDesc>();
  f.frameDesc->width = w;
  f.frameDesc->height = h;
  f.frameDesc->color_format = format;
  f.frameDesc->srcType = 1;
  return f;
}

TEST_F(VideoTest, CameraCompletionsAndRefusals) {
  Enter();
  auto video = Video();
  ASSERT_NE(video, nullptr);
  std::vector<platform::Value> notices;
  // The observer captures a local vector by reference and sits in the shared default centre, so it
  // has to be removed before the test returns.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "SorelCameraNotification", [&](const platform::Value& v) { notices.push_back(v); });
  std::vector<std::int32_t> results;
  EXPECT_EQ(video->enableCamera(2, true, [&](std::int32_t r) { results.push_back(r); }), 0);
  main_->drain();
  EXPECT_EQ(results, (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(video->isCameraOn);
  ASSERT_EQ(notices.size(), 1u);
  // The notice carries the first argument of enableCamera, here 2, and not the result code 0.
  EXPECT_EQ(*notices[0].asInt(), 2);

  // The external capture is accepted while the camera is on; from then on opening, closing or
  // switching the camera answers 1002.
  ASSERT_EQ(video->enableExternalCapture(true, false), 0);
  EXPECT_EQ(video->enableCamera(0, false, [&](std::int32_t r) { results.push_back(r); }), 1002);
  EXPECT_EQ(video->switchCamera(1, [&](std::int32_t r) { results.push_back(r); }), 1002);
  main_->drain();
  EXPECT_EQ(results.size(), 1u);  // refused calls never complete
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Unlike a refused camera call, a refused screen call reports twice: 1002 as the return value and
// 1002 again through the callback, which runs on the main loop and not inside the call. After the
// refusal is lifted the same request succeeds.
TEST_F(VideoTest, AScreenRefusalStillCompletesOnce) {
  Enter();
  auto video = Video();
  engine_->videoProxy.screenRefusal = 1002;
  std::vector<std::int32_t> results;
  EXPECT_EQ(video->enableScreen(true, [&](std::int32_t r) { results.push_back(r); }), 1002);
  EXPECT_TRUE(results.empty());
  main_->drain();
  EXPECT_EQ(results, (std::vector<std::int32_t>{1002}));
  EXPECT_FALSE(video->isSharingScreen);
  engine_->videoProxy.screenRefusal.reset();
  EXPECT_EQ(video->enableScreen(true, [&](std::int32_t r) { results.push_back(r); }), 0);
  main_->drain();
  EXPECT_TRUE(video->isSharingScreen);
  EXPECT_EQ(results.size(), 2u);
}

TEST_F(VideoTest, EveryAcceptedRequestHearsItsOwnAnswerOnce) {
  // Requests that overlap in the engine (a camera open and the close the facade makes on a lost
  // room; two screen requests) each get exactly their own result; a request still waiting when
  // the control is torn down hears 1201 once, and the engine's later answer reaches nobody.
  Enter();
  auto video = Video();
  // Lets the fake hold a second camera request while the first is still unanswered.
  engine_->videoProxy.cameraOverlaps = true;
  std::vector<std::int32_t> open, close, screen1, screen2, late;
  ASSERT_EQ(video->enableCamera(0, true, [&](std::int32_t r) { open.push_back(r); }), 0);
  // Set after the open was made and before the close. The open still hears 0 and the close 1004,
  // so an answer that reached the wrong callback would show.
  engine_->videoProxy.cameraResult = 1004;
  ASSERT_EQ(video->enableCamera(0, false, [&](std::int32_t r) { close.push_back(r); }), 0);
  ASSERT_EQ(video->enableScreen(true, [&](std::int32_t r) { screen1.push_back(r); }), 0);
  ASSERT_EQ(video->enableScreen(false, [&](std::int32_t r) { screen2.push_back(r); }), 0);
  main_->drain();
  EXPECT_EQ(open, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(close, (std::vector<std::int32_t>{1004}));
  EXPECT_EQ(screen1, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(screen2, (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(video->isCameraOn) << "the failed close changed nothing";

  engine_->videoProxy.cameraResult = 0;
  ASSERT_EQ(video->enableCamera(0, false, [&](std::int32_t r) { late.push_back(r); }), 0);
  // The close is still waiting at this point. Its engine answer would be 0 and would turn
  // isCameraOn false, so the flag staying true shows that the answer was dropped.
  context_->destroy();
  context_.reset();
  main_->drain();
  EXPECT_EQ(late, (std::vector<std::int32_t>{1201}));
  EXPECT_TRUE(video->isCameraOn) << "the answer after the teardown was not taken";
}

// The given y counts from the bottom, the engine's from the top. With a height of 900.7, cut to
// 900, the top is 900 - 20 - 200 = 680 and the bottom 900 - 20 = 880; rounding up would give 681
// and 881. The horizontal edges are 10 and 10 + 300 = 310.
TEST_F(VideoTest, CropRectangleTurnsToATopLeftOrigin) {
  Enter();
  platform::MainScreen::setHeightProvider([] { return 900.7; });
  Video()->setScreenCropRect(10, 20, 300, 200);
  EXPECT_EQ(engine_->videoProxy.cropRect, (std::vector<std::int32_t>{10, 680, 310, 880}));
  // Without a provider the height counts as 0, so the same rectangle gives 0 - 220 and 0 - 20.
  // This also leaves no provider behind for later tests.
  platform::MainScreen::setHeightProvider(nullptr);
  Video()->setScreenCropRect(10, 20, 300, 200);
  EXPECT_EQ(engine_->videoProxy.cropRect, (std::vector<std::int32_t>{10, -220, 310, -20}));
}

TEST_F(VideoTest, ExternalFramesConvertToI420) {
  Enter();
  auto video = Video();
  ASSERT_EQ(video->enableExternalCapture(true, true), 0);

  // RGB24, 4 × 3: 18 bytes of I420, as libyuv converts it.
  std::vector<std::uint8_t> rgb(4 * 3 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  // libyuv rounds the odd height up, so each chroma plane is 2 × 2: 12 bytes of Y, U at offset 12
  // and V at 16, 20 bytes in total.
  std::vector<std::uint8_t> expected(12 + 2 * 2 * 2);
  libyuv::RGB24ToI420(rgb.data(), 12, expected.data(), 4, expected.data() + 12, 2,
                      expected.data() + 16, 2, 4, 3);
  // The frame passed on counts 4 × 3 × 3 / 2 = 18 bytes, so the comparison stops there.
  expected.resize(18);
  SorelVideoFrame frame = MakeExternalFrame(rgb, 4, 3, 8);
  EXPECT_EQ(video->fillExternalCaptureFrame(&frame), 0);
  ASSERT_EQ(engine_->videoProxy.filled.size(), 1u);
  const auto& filled = engine_->videoProxy.filled[0];
  EXPECT_EQ(filled.frame.data_size, 18u);
  EXPECT_EQ(filled.frame.desc.color_format, 0);
  EXPECT_EQ(filled.frame.identifier, "student");  // the start's identifier fills a blank one
  EXPECT_EQ(filled.bytes, expected);

  // NV21, 8 × 6: the chroma pairs (V, U) become a U plane then a V plane.
  std::vector<std::uint8_t> nv21(72, 100);
  // After 8 × 6 = 48 bytes of Y come 24 bytes of chroma with distinct values. V holds the odd
  // numbers 1 to 23 and U the even ones 2 to 24, so swapped planes or a wrong offset would show.
  for (int i = 0; i < 24; ++i) nv21[48 + i] = static_cast<std::uint8_t>(i + 1);
  frame = MakeExternalFrame(nv21, 8, 6, 1);
  EXPECT_EQ(video->fillExternalCaptureFrame(&frame), 0);
  const auto& nv = engine_->videoProxy.filled.back().bytes;
  std::vector<std::uint8_t> planes;
  for (int i = 1; i < 24; i += 2) planes.push_back(static_cast<std::uint8_t>(i + 1));  // U
  for (int i = 0; i < 24; i += 2) planes.push_back(static_cast<std::uint8_t>(i + 1));  // V
  EXPECT_EQ(std::vector<std::uint8_t>(nv.begin() + 48, nv.end()), planes);
}

TEST_F(VideoTest, ShortFramesAreRefusedBeforeAnythingIsTouched) {
  Enter();
  auto video = Video();
  struct Row {
    const char* what;
    std::uint32_t w, h;
    std::int64_t format;
    std::size_t bytes;
    std::uint32_t stride;
  };
  // Each row breaks one rule. The first has its full 48 bytes, but a stride of 12 where 4 × 4 = 16
  // is needed; the second has the right stride and 32 bytes, two rows of three. For the packed and
  // planar formats the needs are 36 for RGB24, 24 for NV21 at 4 × 4, 18 for I420 and 24 for
  // RGB565. The rows with a zero side carry bytes enough for 4 × 3, so the size alone would not
  // refuse them.
  const Row rows[] = {
      {"RGB32 stride below 4 × width", 4, 3, 9, 48, 12},
      {"RGB32 too few rows", 4, 3, 9, 32, 16},
      {"RGB24 too short", 4, 3, 8, 30, 0},
      {"NV21 too short", 4, 4, 1, 20, 0},
      {"I420 too short", 4, 3, 0, 17, 0},
      {"RGB565 too short", 4, 3, 7, 20, 0},
      {"RGB565 no width", 0, 3, 7, 24, 0},
      {"RGB565 no height", 4, 0, 7, 24, 0},
      {"RGB24 no width", 0, 3, 8, 36, 0},
      {"I420 no height", 4, 0, 0, 18, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> pixels(row.bytes, 9);
    // Kept to show that a refused call leaves the caller's buffer as it was.
    std::vector<std::uint8_t> before = pixels;
    SorelVideoFrame frame = MakeExternalFrame(pixels, row.w, row.h, row.format, row.stride);
    EXPECT_EQ(video->fillExternalCaptureFrame(&frame), 1);
    EXPECT_EQ(pixels, before);
  }
  EXPECT_TRUE(engine_->videoProxy.filled.empty());
  // A frame without a description, like a null frame, answers 1 instead of being read.
  SorelVideoFrame noDesc;
  EXPECT_EQ(video->fillExternalCaptureFrame(&noDesc), 1);
  EXPECT_EQ(video->fillExternalCaptureFrame(nullptr), 1);
}

// Frame 1 writes the line, frames 2 to 500 are silent and frame 501 writes it again, hence 501
// passes and a final count of 2.
TEST_F(VideoTest, ThePeriodicLogComesEvery500Frames) {
  Enter();
  auto video = Video();
  ASSERT_EQ(video->enableExternalCapture(true, true), 0);
  // Drops the lines written while entering and enabling, so the count starts from the first frame.
  FakeEngine::ClearLines();
  auto logCount = [] {
    int n = 0;
    for (const auto& l : FakeEngine::EngineLines()) {
      n += l.find("COLOR_FORMAT_RGB32 width = 4") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  std::vector<std::uint8_t> pixels(18, 0);
  for (int i = 1; i <= 501; ++i) {
    SorelVideoFrame frame = MakeExternalFrame(pixels, 4, 3, 0);
    video->fillExternalCaptureFrame(&frame);
    if (i == 1) EXPECT_EQ(logCount(), 1);
    if (i == 500) EXPECT_EQ(logCount(), 1);
  }
  EXPECT_EQ(logCount(), 2);
}

TEST_F(VideoTest, RemoteFramesFromAWorkerReachTheDelegate) {
  Enter();
  auto video = Video();
  auto remote = std::make_shared<VideoRemoteRecorder>();
  video->setRemoteVideoDelegate(remote);
  morvane::av::VideoFrame f;
  f.identifier = "teacher";
  f.desc.width = 4;
  f.desc.height = 2;
  f.desc.rotate = 90;
  f.desc.src_type = 2;
  // 4 × 2 pixels in I420 take 8 + 4 = 12 bytes, the size the delegate is expected to see.
  engine_->videoProxy.PushRemoteFrameFromWorker(2, f, std::vector<std::uint8_t>(12, 5));
  main_->drain();
  ASSERT_EQ(remote->seen.size(), 1u);
  EXPECT_EQ(remote->seen[0].id, "teacher");
  EXPECT_EQ(remote->seen[0].w, 4u);
  EXPECT_EQ(remote->seen[0].h, 2u);
  EXPECT_EQ(remote->seen[0].rotate, 90);
  EXPECT_EQ(remote->seen[0].src, 2);
  EXPECT_EQ(remote->seen[0].bytes.size(), 12u);

  // With the delegate cleared, a further frame must leave the recorder at the one it has.
  video->setRemoteVideoDelegate(nullptr);
  engine_->videoProxy.PushRemoteFrameFromWorker(2, f, std::vector<std::uint8_t>(12, 5));
  main_->drain();
  EXPECT_EQ(remote->seen.size(), 1u);
}

// A local delegate that halves the frame in place, as a beauty filter would.
class VideoPreProcessor : public morvane::av::SorelLocalVideoDelegate {
 public:
  // Atomic because the capture thread raises it while the test thread waits on it.
  std::atomic<int> calls{0};
  void OnLocalVideoPreProcess(SorelVideoFrame* f) override {
    ++calls;
    f->frameDesc->width /= 2;
    f->dataSize /= 2;
  }
};

TEST_F(VideoTest, ThePreProcessHookRunsOnTheCaptureThreadWhileTheDelegateChanges) {
  Enter();
  auto video = Video();
  auto first = std::make_shared<VideoPreProcessor>();
  video->setLocalVideoDelegate(first);
  // A copy taken once and used to the end. It keeps working while the delegate is replaced, so the
  // hook must look up the current delegate at the time of a call.
  morvane::av::AVVideoFrameHook hook = engine_->videoProxy.hooks[1];
  ASSERT_TRUE(hook);
  // The camera calls the hook on its capture queue for every frame, before encoding; the main
  // thread meanwhile replaces and clears the delegate.
  std::atomic<bool> stop{false};
  std::atomic<int> changed{0};
  std::thread capture([&] {
    std::vector<std::uint8_t> pixels(24, 1);
    while (!stop) {
      morvane::av::VideoFrame f;
      f.desc.width = 4;
      f.desc.height = 4;
      f.data = pixels.data();
      f.data_size = 24;
      hook(&f);
      // The hook has to carry the delegate's changes back into the engine's own frame: width 4
      // becomes 2 and 24 bytes become 12. Both are tested together, so a half-applied change is
      // not counted.
      if (f.desc.width == 2 && f.data_size == 12) ++changed;
    }
  });
  while (first->calls < 10) std::this_thread::yield();
  auto second = std::make_shared<VideoPreProcessor>();
  video->setLocalVideoDelegate(second);
  while (second->calls < 10) std::this_thread::yield();
  video->setLocalVideoDelegate(nullptr);
  const int before = changed.load();
  stop = true;
  // The thread uses the hook and the counters of this scope by reference, so it must end before
  // they go.
  capture.join();
  EXPECT_GE(before, 20);
  // Without a delegate the frame goes on untouched.
  morvane::av::VideoFrame f;
  f.desc.width = 4;
  f.data_size = 24;
  hook(&f);
  EXPECT_EQ(f.desc.width, 4u);
  EXPECT_EQ(f.data_size, 24u);
}

TEST_F(VideoTest, AHookAfterTeardownReachesNobody) {
  Enter();
  auto remote = std::make_shared<VideoRemoteRecorder>();
  Video()->setRemoteVideoDelegate(remote);
  Video()->setLocalVideoDelegate(std::make_shared<morvane::av::SorelLocalVideoDelegate>());
  EXPECT_EQ(engine_->videoProxy.RegisteredHookCount(), 3);
  // The copy stands for a hook the engine still holds after the control has unregistered its own.
  morvane::av::AVVideoFrameHook stale = engine_->videoProxy.hooks[2];
  ASSERT_EQ(context_->exitRoom(), 0);
  // The exit is completed on the main loop before stop is called.
  main_->drain();
  ASSERT_EQ(context_->stop(), 0);  // releases the control
  EXPECT_EQ(engine_->videoProxy.RegisteredHookCount(), 0);
  std::vector<std::uint8_t> pixels(6, 1);
  morvane::av::VideoFrame f;
  f.desc.width = 2;
  f.desc.height = 2;
  // Two by two pixels in I420 take 4 + 2 = 6 bytes. The frame is well formed, so its shape is no
  // reason for it to be dropped.
  f.data = pixels.data();
  f.data_size = 6;
  stale(&f);  // an engine that kept the hook: the weak handle finds nobody
  EXPECT_TRUE(remote->seen.empty());
}

TEST_F(VideoTest, SmallAnswers) {
  Enter();
  auto video = Video();
  // Giving a beauty value does not switch the beauty state on.
  video->inputBeautyParam(0.8f);
  EXPECT_FALSE(video->isEnableBeauty());
  EXPECT_FALSE(video->isFrontcamera());
  EXPECT_EQ(video->getQualityTips(), "video tips");
  EXPECT_EQ(video->getPreviewLayer(), nullptr);
  // The preview layer is null until the fake has a camera. After that the control hands out the
  // camera's own layer and session, as the compared addresses show.
  engine_->devices.hasCamera = true;
  EXPECT_EQ(video->getPreviewLayer(), &engine_->devices.camera.layer);
  EXPECT_EQ(video->getCaptureSession(), &engine_->devices.camera.session);
  EXPECT_EQ(video->enableCameraSendPermission(true), 0);
  EXPECT_EQ(engine_->videoProxy.seatRequests.back(), std::make_pair(3, true));
}

}  // namespace
