#pragma once
// The camera capture of Video4Linux2: the capture devices found in a folder ("video*" nodes that
// can capture and stream), captured by memory-mapped streaming in NV12 or, where the driver
// offers only that, YUYV converted to NV12. A reader thread takes the driver's buffers; each
// picture goes to the handler on the backend's queue, and a picture that finds the previous one
// still queued is dropped (a late frame is discarded, never queued).
//
// The driver may choose another size than the one asked for: pictures come at the size it
// chose (made even).
//
// Thread safety: every method from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/CaptureBackend.h"

namespace platform::video {

// One packed YUYV picture (rows `stride` bytes apart) into an NV12 picture of the same size.
void Yuy2ToNv12(const std::uint8_t* yuy2, int stride, PixelBuffer& out);

class V4l2CaptureBackend : public CaptureBackend {
 public:
  explicit V4l2CaptureBackend(std::string folder);
  ~V4l2CaptureBackend() override;

  std::vector<CaptureDeviceInfo> devices() override;
  bool start(int index, int width, int height, int fps, FrameHandler handler) override;
  void stop() override;
  bool isRunning() override;
  void setRate(int fps) override;
  void setSize(int width, int height) override;
  SerialQueue& queue() override { return queue_; }

 private:
  struct Mapped {
    void* data = nullptr;
    std::size_t length = 0;
  };
  // The capture devices' paths, in name order.
  std::vector<std::string> DevicePaths();
  bool Open(const std::string& path, int width, int height, int fps);
  void Close();
  void ReadLoop();

  const std::string folder_;
  std::mutex mu_;  // start, stop and the settings
  int fd_ = -1;
  int index_ = -1, fps_ = 0;
  std::uint32_t pixelFormat_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::vector<Mapped> buffers_;
  std::shared_ptr<PixelBufferPool> pool_;
  FrameHandler handler_;
  std::atomic<bool> running_{false};
  std::atomic<bool> pending_{false};  // a picture waits on the queue
  std::thread reader_;
  SerialQueue queue_;
};

}  // namespace platform::video
