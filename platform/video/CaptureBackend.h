#pragma once
// The camera capture below the AV device layer: a backend lists the video capture devices and
// captures one of them at a time, handing NV12 ("420f") pictures with padded rows, taken from a
// pool, to its handler on its serial queue "cameraProcessingQueue", one frame after the other.
//
// `SyntheticCaptureBackend` is a backend without hardware: N devices whose frame n is a moving
// picture of its own (`DrawSyntheticCameraFrame`) at the asked size, paced at the asked rate on
// `platform::Clock::process()` (a manual clock in tests moves it).
//
// Thread safety: every method from any thread; the handler runs on the queue only. After `stop`
// returns no frame of the stopped capture is handed over any more, unless `stop` was called on
// the queue itself (inside the handler), where the running frame finishes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/video/PixelBuffer.h"

namespace platform::video {

struct CaptureDeviceInfo {
  std::string name;
  bool connected = true;
  bool inUse = false;  // taken by another application
};

class CaptureBackend {
 public:
  using FrameHandler = std::function<void(const std::shared_ptr<PixelBuffer>& frame)>;

  virtual ~CaptureBackend() = default;
  virtual std::vector<CaptureDeviceInfo> devices() = 0;
  // Starts (or restarts) capturing device `index`; false for an index not listed or a size the
  // pool refuses. The handler gets every frame on the queue.
  virtual bool start(int index, int width, int height, int fps, FrameHandler handler) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() = 0;
  // Apply to the running capture (and the next start); a rate of 0 or less is ignored.
  virtual void setRate(int fps) = 0;
  virtual void setSize(int width, int height) = 0;
  virtual SerialQueue& queue() = 0;
};

// Frame `n` of device `device`'s moving picture, written into `out` (NV12, rows as padded).
void DrawSyntheticCameraFrame(int device, std::int64_t n, PixelBuffer& out);

class SyntheticCaptureBackend : public CaptureBackend {
 public:
  explicit SyntheticCaptureBackend(int deviceCount);
  ~SyntheticCaptureBackend() override;

  std::vector<CaptureDeviceInfo> devices() override;
  bool start(int index, int width, int height, int fps, FrameHandler handler) override;
  void stop() override;
  bool isRunning() override;
  void setRate(int fps) override;
  void setSize(int width, int height) override;
  SerialQueue& queue() override { return queue_; }

  // Marks a device (tests of the device choice).
  void setDeviceState(int index, bool connected, bool inUse);
  // The running capture's device, size and rate (−1 / 0 when stopped).
  int deviceForTesting();
  int widthForTesting();
  int heightForTesting();
  int rateForTesting();

 private:
  void ScheduleNext(std::uint64_t generation);
  void Tick(std::uint64_t generation);

  std::mutex mu_;
  std::vector<CaptureDeviceInfo> devices_;  // guarded by mu_
  std::uint64_t generation_ = 0;            // guarded by mu_; a new one per start and stop
  bool running_ = false;                    // guarded by mu_
  int device_ = -1, width_ = 0, height_ = 0, fps_ = 0;  // guarded by mu_
  std::int64_t frameIndex_ = 0;                         // guarded by mu_
  FrameHandler handler_;                                // guarded by mu_
  std::shared_ptr<PixelBufferPool> pool_;               // guarded by mu_
  SerialQueue queue_;
};

}  // namespace platform::video
