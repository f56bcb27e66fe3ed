#pragma once
// Hands remote and local video frames to the render views the client placed, one per view key
// (identifier, "$#$", source type), at most 10. Frames are drawn only while the display runs,
// from `startDisplay` (a successful room entry) to `stopDisplay` (the room manager's clean-up).
//
// A frame for a key with a view is converted from I420 to RGBA (libyuv, BT.601 limited range, in
// one pass straight to the bytes the view's texture takes) on the thread that delivered it and
// handed to the view on the main loop (at once when already there, else through a post that holds
// the view weakly). Each view has at most one frame waiting for the main loop: a newer frame
// replaces it (the replaced ones are counted as dropped), so a slow main loop holds one frame per
// view, never a queue. The conversion buffers are reused: a drawn or replaced frame's buffer takes
// the next conversion. A view that takes I420 (a CPU-drawn view) gets the frame's planes copied
// as they are and converts them itself when it draws. Frames for keys without a view, or while the
// display is stopped, are dropped before any conversion, and so is a frame whose data is shorter
// than its I420 picture (w·h + 2·⌈w/2⌉·⌈h/2⌉ bytes; chroma rows are ⌈w/2⌉ wide).
//
// Views are made by the factory the application registered (`setRenderViewFactory`); without
// one no view can be added.
//
// Threads: the view operations and the display switches on the main loop; `dispatchVideoFrame`
// and `isStartRender` from any thread. `renderViewMap_` is guarded by mu_; the display flag is
// atomic.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivra/KivraRenderView.h"
#include "platform/ThreadChecker.h"

namespace morvane::av {
class SorelVideoFrame;
class SorelAudioFrame;
}  // namespace morvane::av

namespace kivra {

class KivraFrameDispatcher {
 public:
  static constexpr size_t kRenderMax = 10;

  KivraFrameDispatcher();
  ~KivraFrameDispatcher();
  KivraFrameDispatcher(const KivraFrameDispatcher&) = delete;
  KivraFrameDispatcher& operator=(const KivraFrameDispatcher&) = delete;

  // Process-wide; replaces any earlier factory (null: none).
  static void setRenderViewFactory(KivraRenderViewFactory factory);

  // The view of the key (unchanged when it exists), a new one, or null when 10 are placed or
  // no factory is registered.
  std::shared_ptr<KivraRenderView> addRenderAt(const KivraRect& frame,
                                               const std::string& identifier, int64_t srcType);
  void modifyAVRenderView(const KivraRect& frame, const std::string& identifier, int64_t srcType);
  std::shared_ptr<KivraRenderView> removeRenderViewFor(const std::string& identifier,
                                                       int64_t srcType);
  std::shared_ptr<KivraRenderView> getRenderView(const std::string& identifier,
                                                 int64_t srcType) const;
  // Every stored view; the map is empty afterwards.
  std::vector<std::shared_ptr<KivraRenderView>> removeAllRenderViews();
  std::vector<std::shared_ptr<KivraRenderView>> getAllRenderViews() const;
  // Does nothing; YES.
  bool switchRenderViewOf(const std::string& identifier, int64_t srcType,
                          const std::string& another, int64_t anotherSrcType);

  void dispatchVideoFrame(const morvane::av::SorelVideoFrame* frame);
  void dispatchVideoData(const morvane::av::SorelVideoFrame* frame, const std::string& renderKey,
                         const std::shared_ptr<KivraRenderView>& view);

  void startDisplay();
  void stopDisplay();
  bool isStartRender() const;
  // The display's tick; it has nothing to do (each frame asks its own view for a redraw).
  void renderFrameBuffer() {}
  void applicationDidEnterBackground() { stopDisplay(); }
  void applicationWillEnterForeground() { startDisplay(); }
  int64_t getDeviceOrientation() const { return 0; }
  // No sample buffers on this platform: always none.
  std::shared_ptr<morvane::av::SorelVideoFrame> getVideoFrameFromSampleBuffer(const void*) const {
    return nullptr;
  }
  // Refills the dispatcher's own audio frame with a PCM block (time stamp 0) and returns it;
  // valid until the next call or the dispatcher's end.
  morvane::av::SorelAudioFrame* getAudioFrameFromSampleBuffer(const uint8_t* bytes, size_t size,
                                                              int64_t sampleRate, int64_t channels,
                                                              int64_t bits);

  // Frames converted to RGBA so far (any thread).
  uint64_t conversionsForTesting() const { return conversions_.load(); }
  // Converted frames replaced by a newer one before the main loop drew them (any thread).
  uint64_t droppedFrames() const { return dropped_.load(); }
  // Conversion buffers made so far, the reused ones not counted (any thread).
  uint64_t frameBuffersForTesting() const { return buffers_.load(); }

 private:
  // One view's frame on its way to the main loop, and a buffer to convert the next one into.
  struct FrameSlot {
    std::mutex mu;
    std::shared_ptr<KivraRenderFrame> pending;  // guarded by mu
    std::shared_ptr<KivraRenderFrame> spare;    // guarded by mu
    bool posted = false;                        // guarded by mu: a post will take `pending`
  };
  std::shared_ptr<FrameSlot> slotFor(const std::string& renderKey);
  std::shared_ptr<KivraRenderFrame> takeBuffer(FrameSlot& slot);

  platform::ThreadChecker thread_;
  std::atomic<bool> displayRunning_{false};
  std::atomic<uint64_t> conversions_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> buffers_{0};
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<KivraRenderView>> renderViewMap_;  // guarded by mu_
  std::map<std::string, std::shared_ptr<FrameSlot>> slots_;                // guarded by mu_
  std::unique_ptr<morvane::av::SorelAudioFrame> audioFrame_;
};

}  // namespace kivra
