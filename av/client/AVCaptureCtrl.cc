/*
 * Holds the capture-size table and the state shared by the capture controls: preset, rate, frame
 * counter and last report. Each control publishes itself as the current one when constructed and
 * withdraws on destruction.
 */
#include "av/client/AVCaptureCtrl.h"

#include "platform/Clock.h"

namespace morvane::av {

namespace {

struct CaptureSize {
  int width;
  int height;
};

constexpr CaptureSize kCaptureSizes[kCaptureSizeCount] = {
    {192, 144}, {320, 240}, {480, 360}, {640, 480}, {864, 480}, {960, 540}, {1280, 720}};

std::atomic<AVCaptureCtrl*> g_currentCaptureCtrl{nullptr};

}  // namespace

// Matches on width alone: 640 gives 3 whatever the height, and 1920 gives −1.
int GetCaptureWidthIndex(int width) {
  for (int i = 0; i < kCaptureSizeCount; ++i) {
    if (kCaptureSizes[i].width == width) return i;
  }
  return -1;
}

bool GetCaptureSize(int index, int* width, int* height) {
  if (index < 0 || index >= kCaptureSizeCount) return false;
  if (width != nullptr) *width = kCaptureSizes[index].width;
  if (height != nullptr) *height = kCaptureSizes[index].height;
  return true;
}

AVCaptureCtrl::AVCaptureCtrl() { g_currentCaptureCtrl.store(this); }

AVCaptureCtrl::~AVCaptureCtrl() {
  // Only the current control clears the pointer: an older one going leaves the newer current.
  AVCaptureCtrl* self = this;
  // On a mismatch the exchange writes the current pointer into its first argument, hence the local
  // copy of this.
  g_currentCaptureCtrl.compare_exchange_strong(self, nullptr);
}

AVCaptureCtrl* AVCaptureCtrl::GetCurrent() { return g_currentCaptureCtrl.load(); }

bool AVCaptureCtrl::SetPreset(int index) {
  if (index == m_preset) return false;
  m_preset = index;
  return true;
}

bool AVCaptureCtrl::SetFps(int fps, bool force) {
  // An equal rate is refused too: with 10 stored, an unforced 10 returns false.
  if (fps > m_fps || force) {
    m_fps = fps;
    return true;
  }
  return false;
}

void AVCaptureCtrl::CountFrame() {
  const std::int64_t second = platform::Clock::process().wallMs() / 1000;
  // The exchange stores the new second and reveals whether it changed: 1999 ms is second 1, 2000
  // ms is second 2 and restarts the count. Nothing resets it between frames, so a reader sees the
  // last count after capture stops.
  if (m_second.exchange(second) != second) m_framesThisSecond = 0;
  ++m_framesThisSecond;
}

int AVCaptureCtrl::GetFramesThisSecond() { return m_framesThisSecond; }

void AVCaptureCtrl::SetLastCaptureReport(int width, int height, int frames) {
  m_reportWidth = width;
  m_reportHeight = height;
  m_reportFrames = frames;
}

void AVCaptureCtrl::GetLastCaptureReport(int* width, int* height, int* frames) const {
  if (width != nullptr) *width = m_reportWidth;
  if (height != nullptr) *height = m_reportHeight;
  if (frames != nullptr) *frames = m_reportFrames;
}

}  // namespace morvane::av
