#pragma once
// Opens the live classroom window (LiveWindowWidget under a LiveWindowController) and keeps the
// controller until the next live window replaces it; the lesson records stay with the logging
// factory until their window exists. Main thread.

#include <memory>

#include "client/Main/App/WindowFactory.h"

namespace lantrel {

struct AppContext;
class ImageLoader;
class LiveWindowController;

class LiveWindowFactory : public LoggingWindowFactory {
 public:
  explicit LiveWindowFactory(ImageLoader* images) : images_(images) {}
  ~LiveWindowFactory() override;
  // The context the windows get; set once, before the first window opens.
  void setContext(AppContext* context) { context_ = context; }

  bool openLiveWindow(const RoomInfo& room, std::int64_t openCamera,
                      std::function<void()> backHome) override;
  bool leaveLiveWindowForQuit(std::function<void()> left) override;

 private:
  ImageLoader* images_;
  AppContext* context_ = nullptr;
  std::shared_ptr<LiveWindowController> live_;
};

}  // namespace lantrel
