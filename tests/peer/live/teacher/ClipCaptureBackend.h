#pragma once
// The demo teacher's camera: a capture backend with one device whose pictures are the frames of
// a video file (the lesson clip), decoded once when the backend is made and played in a loop,
// scaled to the size the camera control asks for, as NV12 from a pool, due on a fixed grid of the
// asked rate on `platform::Clock::process()`.
//
// Thread safety: as `platform::video::CaptureBackend`: any thread; the handler runs on the
// backend's queue only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/video/CaptureBackend.h"

namespace teacher {

// One decoded picture of the clip, I420 without row padding.
struct ClipPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> i420;
};

// Decodes every video frame of `path`; empty with `*error` set when the file has no decodable
// video (at most `maxFrames` are kept).
std::vector<ClipPicture> DecodeClipPictures(const std::string& path, std::string* error,
                                            int maxFrames = 3000);

class ClipCaptureBackend : public platform::video::CaptureBackend {
 public:
  // `pictures` must not be empty.
  ClipCaptureBackend(std::vector<ClipPicture> pictures, std::string deviceName);
  ~ClipCaptureBackend() override;

  std::vector<platform::video::CaptureDeviceInfo> devices() override;
  bool start(int index, int width, int height, int fps, FrameHandler handler) override;
  void stop() override;
  bool isRunning() override;
  void setRate(int fps) override;
  void setSize(int width, int height) override;
  platform::SerialQueue& queue() override { return queue_; }

  // Pictures handed out so far (any thread).
  std::int64_t framesSent();

 private:
  void ScheduleNext(std::uint64_t generation);
  void Tick(std::uint64_t generation);

  const std::vector<ClipPicture> pictures_;
  const std::string deviceName_;
  std::mutex mu_;
  std::uint64_t generation_ = 0;          // guarded by mu_; a new one per start and stop
  bool running_ = false;                  // guarded by mu_
  int fps_ = 25;                          // guarded by mu_
  std::int64_t frameIndex_ = 0;           // guarded by mu_
  platform::Clock::TimePoint nextDue_{};  // guarded by mu_; when the last picture was due
  FrameHandler handler_;                  // guarded by mu_
  std::shared_ptr<platform::video::PixelBufferPool> pool_;  // guarded by mu_
  platform::SerialQueue queue_;
};

}  // namespace teacher
