#pragma once
// Hands remote and local video frames to the render views the client placed, one per view key
// (identifier, "$#$", source type), at most 10. Frames are drawn only while the display runs,
// from `startDisplay` (a successful room entry) to `stopDisplay` (the room manager's clean-up).
//
// A frame for a key with a view is converted from I420 to RGB (libyuv, BT.601 limited range) on
// the thread that delivered it, into its own buffer, and that buffer is handed to the view on
// the main loop (at once when already there, else through one post that holds the view weakly).
// Frames for keys without a view, or while the display is stopped, are dropped before any
// conversion, and so is a frame whose data is shorter than its I420 picture
// (w·h + 2·⌈w/2⌉·⌈h/2⌉ bytes; chroma rows are ⌈w/2⌉ wide).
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

  // Frames converted so far (any thread).
  uint64_t conversionsForTesting() const { return conversions_.load(); }

 private:
  platform::ThreadChecker thread_;
  std::atomic<bool> displayRunning_{false};
  std::atomic<uint64_t> conversions_{0};
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<KivraRenderView>> renderViewMap_;  // guarded by mu_
  std::unique_ptr<morvane::av::SorelAudioFrame> audioFrame_;
};

}  // namespace kivra
