// The external capture (the application's own frames towards the encoder, with a local preview
// on the main loop, one copy in flight), the local media-file source and the camera hand-off
// to the room.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/client/AVLocalVideoSources.h"
#include "av/client/tests/support/FakeDeviceNeighbours.h"
#include "avbase/common/MainThreadTask.h"
#include "avbase/tests/support/TestMainThread.h"

namespace {

using avbase_test::TestMainThread;
using avclient_test::DevLogCapture;
using avclient_test::DevNeighbours;
using morvane::av::AVDevice;
using morvane::av::AVExternalCaptureImpl;
using morvane::av::AVLocalMediaFileVideoDeviceImpl;
using morvane::av::VideoFrame;

struct EcSeen {
  std::vector<std::uint8_t> bytes;
  bool onMain;
};
std::vector<EcSeen> gEcSeen;
void EcPreview(VideoFrame* f, void*) {
  gEcSeen.push_back({std::vector<std::uint8_t>(f->data, f->data + f->data_size),
                     morvane::av::IsOnMainThread()});
}

AVDevice::Info EcInfo(const char* id) {
  AVDevice::Info info;
  info.id = id;
  return info;
}

class ExternalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestMainThread::get();
    gEcSeen.clear();
    device_ = AVExternalCaptureImpl::Create(EcInfo("\\video\\external_capture"));
    device_->SetSendFrameToEncCallback(&morvane::av::SendFrameToEnc, nullptr);
    device_->SetPreviewCallback(&EcPreview, nullptr);
    device_->SetSelected(true);
  }
  void TearDown() override {
    TestMainThread::get().drain();
    device_->Release();
  }
  // A frame of `w` × `h` over `pixels` (format and given size as asked).
  static VideoFrame Frame(std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h,
                          std::int32_t format = 0, std::int64_t size = -1) {
    VideoFrame f;
    f.desc.color_format = format;
    f.desc.width = w;
    f.desc.height = h;
    f.data = pixels.data();
    f.data_size = size < 0 ? static_cast<std::uint32_t>(pixels.size())
                           : static_cast<std::uint32_t>(size);
    return f;
  }
  std::size_t Sent() {
    std::lock_guard<std::mutex> g(n_.room->mu);
    return n_.room->sent.size();
  }

  DevLogCapture log_;
  DevNeighbours n_;
  AVExternalCaptureImpl* device_ = nullptr;
};

TEST_F(ExternalCapture, FormatsAndSizes) {
  struct Row {
    std::uint32_t w, h;
    std::int32_t format;
    std::int32_t result;
    const char* line;  // expected once, or null
  };
  const Row rows[] = {
      {640, 480, 0, 0, nullptr},
      {640, 368, 0, 0, nullptr},
      {480, 640, 0, 0, nullptr},
      {1280, 720, 9, 0, nullptr},
      {176, 144, 0, 0, nullptr},
      {640, 400, 0, 1004,
       "frame width or frame height not support, width = 640, height = 400."},
      {640, 480, 2, 1004, "ERROR. AV_ERR_INVALID_ARGUMENT."},
      {640, 480, 10, 1004, "ERROR. AV_ERR_INVALID_ARGUMENT."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " f" +
                 std::to_string(row.format));
    log_.Clear();
    const std::size_t before = Sent();
    std::vector<std::uint8_t> pixels(row.w * row.h * 3 / 2, 7);
    VideoFrame f = Frame(pixels, row.w, row.h, row.format);
    EXPECT_EQ(device_->OnCaptureFrame(f), row.result);
    EXPECT_EQ(Sent(), before + (row.result == 0 ? 1 : 0));
    if (row.line != nullptr) EXPECT_EQ(log_.Count(row.line), 1);
  }
}

TEST_F(ExternalCapture, TheGivenDataSizeIsRewrittenOrAShortBufferRefused) {
  std::vector<std::uint8_t> pixels(640 * 480 * 2, 1);
  VideoFrame larger = Frame(pixels, 640, 480, 0, 640 * 480 * 2);
  EXPECT_EQ(device_->OnCaptureFrame(larger), 0);
  EXPECT_EQ(larger.data_size, 640u * 480 * 3 / 2);
  EXPECT_TRUE(larger.desc.flag);
  ASSERT_EQ(Sent(), 1u);
  EXPECT_EQ(n_.room->sent[0].size, 640u * 480 * 3 / 2);

  // A buffer shorter than the picture would be read past its end: refused, left as given.
  VideoFrame shorter = Frame(pixels, 640, 480, 0, 640 * 480);
  EXPECT_EQ(device_->OnCaptureFrame(shorter), 1004);
  EXPECT_EQ(shorter.data_size, 640u * 480);
  EXPECT_FALSE(shorter.desc.flag);
  // A size whose picture does not fit 32 bits is refused the same way.
  VideoFrame huge = Frame(pixels, 65536 * 4, 65536 * 3, 0, 0xFFFFFFFFu);
  EXPECT_EQ(device_->OnCaptureFrame(huge), 1004);
  EXPECT_EQ(Sent(), 1u);
}

TEST_F(ExternalCapture, NotSelectedAnswersOne) {
  device_->SetSelected(false);
  std::vector<std::uint8_t> pixels(640 * 480 * 3 / 2);
  VideoFrame f = Frame(pixels, 640, 480);
  EXPECT_EQ(device_->OnCaptureFrame(f), 1);
  EXPECT_EQ(log_.Count("ERROR. !IsSelected()."), 1);
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(ExternalCapture, OnePreviewInFlightWhileEveryFrameReachesTheEncoder) {
  device_->EnableRender(true);
  std::vector<std::uint8_t> first = lantrel_test::MakePatternFrame(640, 480, 1);
  std::vector<std::uint8_t> second = lantrel_test::MakePatternFrame(640, 480, 2);
  std::int32_t results[2] = {-1, -1};
  std::thread([&] {
    VideoFrame a = Frame(first, 640, 480);
    results[0] = device_->OnCaptureFrame(a);
    VideoFrame b = Frame(second, 640, 480);
    results[1] = device_->OnCaptureFrame(b);
  }).join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(log_.Count("frame_buf_info_.is_occupied is 1."), 1);
  EXPECT_EQ(Sent(), 2u);
  EXPECT_TRUE(gEcSeen.empty());
  TestMainThread::get().drain();
  ASSERT_EQ(gEcSeen.size(), 1u);
  EXPECT_EQ(gEcSeen[0].bytes, first);
  EXPECT_TRUE(gEcSeen[0].onMain);

  // Free again; without rendering the frame goes to the encoder only.
  device_->EnableRender(false);
  VideoFrame c = Frame(second, 640, 480);
  EXPECT_EQ(device_->OnCaptureFrame(c), 0);
  TestMainThread::get().drain();
  EXPECT_EQ(gEcSeen.size(), 1u);
  EXPECT_EQ(Sent(), 3u);
}

TEST_F(ExternalCapture, EnableChangesTheRoomAndTheCaptureKindOrAnswers1201) {
  EXPECT_EQ(device_->Enable(true), 0);
  EXPECT_EQ(n_.room->avStates, std::vector<std::int32_t>{3});
  EXPECT_EQ(n_.logic->captureKind, 5);
  EXPECT_EQ(device_->Enable(false), 0);
  EXPECT_EQ(n_.room->avStates, (std::vector<std::int32_t>{3, 1}));

  n_.context->logic = nullptr;
  EXPECT_EQ(device_->Enable(true), 1201);
  n_.context->room = nullptr;
  EXPECT_EQ(device_->Enable(true), 1201);
  EXPECT_EQ(log_.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL."), 2);
}

TEST_F(ExternalCapture, TheCameraHandOffSendsOnlyInTheEnteredRoom) {
  std::vector<std::uint8_t> pixels(64 * 48 * 3 / 2);
  VideoFrame f = Frame(pixels, 64, 48);
  n_.context->roomState = 1;
  f.timestamp = 20050;
  morvane::av::SendFrameToEnc(&f, nullptr);
  f.timestamp = 20100;
  morvane::av::SendFrameToEnc(&f, nullptr);
  EXPECT_EQ(log_.Count("context->GetRoomState() is 1 != AVRoomMulti::STATE_ENTER_OK."), 1);
  EXPECT_EQ(Sent(), 0u);
  n_.context->roomState = 2;
  n_.context->room = nullptr;
  morvane::av::SendFrameToEnc(&f, nullptr);
  EXPECT_EQ(log_.Count("ERROR. AV_ERR_ROOM_NOT_EXIST. room == NULL."), 1);
}

TEST(LocalMediaFile, CannotBeEnabledAndKeepsItsPath) {
  TestMainThread::get();
  DevLogCapture log;
  AVLocalMediaFileVideoDeviceImpl* media =
      AVLocalMediaFileVideoDeviceImpl::Create(EcInfo("\\video\\local_media_file_video"));
  EXPECT_EQ(media->Enable(true), 1006);
  EXPECT_EQ(media->Enable(false), 1006);
  EXPECT_EQ(media->index, 1);
  media->SetMediaFile("/tmp/lesson.mp4");
  EXPECT_EQ(media->GetMediaFile(), "/tmp/lesson.mp4");
  EXPECT_EQ(log.Count("Set media file path = /tmp/lesson.mp4."), 1);
  media->Release();
}

}  // namespace
