#pragma once
// The base of the two process-wide capture singletons (camera and screen): the capture size as
// an index into the capture-size table, the frame rate, a per-second frame counter and the last
// 10-second capture report that the video control and the room read back. Also the capture-size
// table and the preview-copy record every local video source keeps.
//
// The capture control constructed last is the current one (`GetCurrent`); its destruction leaves
// none.
//
// Thread safety: the counters and the report are atomics, written by the capture paths and read
// by the quality texts and the room on their own threads. Preset and rate are set by the owner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvane::av {

class AVVideoConvertAndScale;

// Capture-size table: 0 192×144, 1 320×240, 2 480×360, 3 640×480, 4 864×480, 5 960×540,
// 6 1280×720.
inline constexpr int kCaptureSizeCount = 7;

// The first index whose width is `width`, or −1.
int GetCaptureWidthIndex(int width);
// The table row; false (outputs untouched) for an index outside the table.
bool GetCaptureSize(int index, int* width, int* height);

class AVCaptureCtrl {
 public:
  AVCaptureCtrl();
  virtual ~AVCaptureCtrl();
  AVCaptureCtrl(const AVCaptureCtrl&) = delete;
  AVCaptureCtrl& operator=(const AVCaptureCtrl&) = delete;

  static AVCaptureCtrl* GetCurrent();

  // True when the index differs from the stored one.
  virtual bool SetPreset(int index);
  // True (and stored) when above the stored rate or forced; else the stored rate stays.
  virtual bool SetFps(int fps, bool force);
  virtual void InitCaptureParam() {}
  // Counts one frame in the current wall-clock second (a new second starts again at 0).
  virtual void CountFrame();
  virtual int GetFramesThisSecond();

  void SetLastCaptureReport(int width, int height, int frames);
  void GetLastCaptureReport(int* width, int* height, int* frames) const;

  int GetPreset() const { return m_preset; }
  int GetFps() const { return m_fps; }

 private:
  int m_preset = 2;
  int m_fps = 10;
  std::atomic<int> m_framesThisSecond{0};
  std::atomic<std::int64_t> m_second{0};
  std::atomic<int> m_reportWidth{0};
  std::atomic<int> m_reportHeight{0};
  std::atomic<int> m_reportFrames{0};
};

// The preview copy of a local video source's frames. At most one copy per source is on its way
// to the preview callback (`is_occupied`); while `is_deleted` is set frames skip the preview.
struct tagFrameBufInfo {
  std::vector<std::uint8_t> data;
  int size = 0;
  std::int64_t value = 0;
  std::shared_ptr<AVVideoConvertAndScale> scaler;  // made by the owner when it converts
  std::atomic<bool> is_occupied{false};
  std::atomic<bool> is_deleted{false};
};

}  // namespace morvane::av
