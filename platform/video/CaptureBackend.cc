/*
 * Produces a paced stream of drawn NV12 pictures without hardware. A start posts one tick to the
 * serial queue; a tick takes a pooled buffer, draws into it, calls the handler and then books its
 * successor, so the chain keeps itself going. Callers and ticks share their state under one mutex,
 * and the generation number a tick carries tells whether it still belongs to the current capture.
 */
#include "platform/video/CaptureBackend.h"

#include <chrono>

#include "platform/Clock.h"

namespace platform::video {

void DrawSyntheticCameraFrame(int device, std::int64_t n, PixelBuffer& out) {
  const int w = out.width();
  const int h = out.height();
  // A diagonal ramp sliding by 4 levels a frame, offset per device; chroma drifts slowly.
  const int shift = static_cast<int>((n * 4 + device * 64) & 0xFF);
  for (int y = 0; y < h; ++y) {
    // Rows are stepped by pitch, which can be wider than the picture; only the first w bytes of a
    // row are written.
    std::uint8_t* row = out.plane(0) + static_cast<std::size_t>(y) * out.pitch(0);
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>((x + y + shift) & 0xFF);
  }
  // Chroma stays within a byte: u starts at 96 to 159, v at 160 down to 97, and at most 7 is
  // added. Frame 70 gives 70 % 64 = 6, so u = 102 and v = 154; frame 64 jumps back to 96 and 160.
  const int u = 96 + static_cast<int>(n % 64);
  const int v = 160 - static_cast<int>(n % 64);
  for (int y = 0; y < h / 2; ++y) {
    std::uint8_t* row = out.plane(1) + static_cast<std::size_t>(y) * out.pitch(1);
    for (int x = 0; x < w / 2; ++x) {
      row[2 * x] = static_cast<std::uint8_t>(u + (x & 7));
      row[2 * x + 1] = static_cast<std::uint8_t>(v + (y & 7));
    }
  }
}

SyntheticCaptureBackend::SyntheticCaptureBackend(int deviceCount)
    : queue_("cameraProcessingQueue", &Clock::process()) {
  for (int i = 0; i < deviceCount; ++i) {
    CaptureDeviceInfo info;
    info.name = "synthetic camera " + std::to_string(i);
    devices_.push_back(info);
  }
}

SyntheticCaptureBackend::~SyntheticCaptureBackend() {
  stop();
  queue_.shutdown();
}

std::vector<CaptureDeviceInfo> SyntheticCaptureBackend::devices() {
  std::lock_guard<std::mutex> g(mu_);
  return devices_;
}

void SyntheticCaptureBackend::setDeviceState(int index, bool connected, bool inUse) {
  std::lock_guard<std::mutex> g(mu_);
  if (index < 0 || index >= static_cast<int>(devices_.size())) return;
  devices_[index].connected = connected;
  devices_[index].inUse = inUse;
}

bool SyntheticCaptureBackend::start(int index, int width, int height, int fps,
                                    FrameHandler handler) {
  // The pool is made before any state changes, so a refused size or index leaves a running capture
  // as it was.
  auto pool = PixelBufferPool::Create(width, height, PixelFormat::kNV12);
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (index < 0 || index >= static_cast<int>(devices_.size()) || pool == nullptr || !handler)
      return false;
    // Ticks of an earlier capture no longer match after this, so a restart does not leave two
    // chains running.
    generation = ++generation_;
    running_ = true;
    device_ = index;
    width_ = width;
    height_ = height;
    // At least 1, because ScheduleNext divides by it.
    fps_ = fps > 0 ? fps : 1;
    frameIndex_ = 0;
    handler_ = std::move(handler);
    pool_ = std::move(pool);
  }
  queue_.post([this, generation] { Tick(generation); });
  return true;
}

void SyntheticCaptureBackend::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    ++generation_;
    running_ = false;
    device_ = -1;
    handler_ = nullptr;
  }
  // A frame of the old capture may be in its handler right now: wait for it to finish.
  if (!queue_.isCurrent()) queue_.postAndWait([] {});
}

bool SyntheticCaptureBackend::isRunning() {
  std::lock_guard<std::mutex> g(mu_);
  return running_;
}

void SyntheticCaptureBackend::setRate(int fps) {
  if (fps <= 0) return;
  std::lock_guard<std::mutex> g(mu_);
  fps_ = fps;
}

void SyntheticCaptureBackend::setSize(int width, int height) {
  // Buffers still out from the replaced pool stay valid, as their deleter frees them once that
  // pool is gone. The frame index runs on.
  auto pool = PixelBufferPool::Create(width, height, PixelFormat::kNV12);
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> g(mu_);
  width_ = width;
  height_ = height;
  pool_ = std::move(pool);
}

int SyntheticCaptureBackend::deviceForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  return device_;
}
int SyntheticCaptureBackend::widthForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  return running_ ? width_ : 0;
}
int SyntheticCaptureBackend::heightForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  return running_ ? height_ : 0;
}
int SyntheticCaptureBackend::rateForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  return running_ ? fps_ : 0;
}

// Reads the rate afresh for each frame, so setRate takes effect from the next booking: 30 fps
// gives 33,333,333 ns. If the handler stopped or restarted the capture, the generation differs and
// the chain ends here.
void SyntheticCaptureBackend::ScheduleNext(std::uint64_t generation) {
  int fps;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (generation != generation_) return;
    fps = fps_;
  }
  queue_.postDelayed(std::chrono::nanoseconds(1'000'000'000LL / fps),
                     [this, generation] { Tick(generation); });
}

void SyntheticCaptureBackend::Tick(std::uint64_t generation) {
  FrameHandler handler;
  std::shared_ptr<PixelBuffer> frame;
  std::int64_t n = 0;
  int device = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (generation != generation_ || !running_) return;
    frame = pool_->Take();
    n = frameIndex_++;
    device = device_;
    // The copy lets the handler run with the mutex released. It may then call stop or setRate,
    // which lock the same non-recursive mutex, and stop can clear handler_ without destroying the
    // function being run.
    handler = handler_;
  }
  if (frame != nullptr && handler) {
    DrawSyntheticCameraFrame(device, n, *frame);
    handler(frame);
  }
  ScheduleNext(generation);
}

}  // namespace platform::video
