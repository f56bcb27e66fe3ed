#pragma once
// Hands remote and local video frames to the render views the client placed, keyed by the view
// key (identifier, "$#$", source type). Frames are drawn only while the display runs, from
// `startDisplay` (a successful room entry) to `stopDisplay` (the room manager's clean-up).
//
// Thread: the main loop.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ThreadChecker.h"

namespace kivra {

class KivraRenderView;

class KivraFrameDispatcher {
 public:
  KivraFrameDispatcher() = default;
  ~KivraFrameDispatcher();
  KivraFrameDispatcher(const KivraFrameDispatcher&) = delete;
  KivraFrameDispatcher& operator=(const KivraFrameDispatcher&) = delete;

  void startDisplay();
  void stopDisplay();
  bool isStartRender() const;
  // Every stored view; the map is empty afterwards.
  std::vector<std::shared_ptr<KivraRenderView>> removeAllRenderViews();

 private:
  platform::ThreadChecker thread_;
  bool displayRunning_ = false;
  std::map<std::string, std::shared_ptr<KivraRenderView>> renderViews_;
};

}  // namespace kivra
