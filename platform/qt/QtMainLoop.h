#pragma once
// Lets Qt's event loop drive a platform::MainLoop, so that results posted to the main queue run
// on Qt's GUI thread between Qt events.
//
// Lives on the Qt application's thread: construct it there after the QCoreApplication exists and
// keep it for the application's lifetime. Posts from any thread wake Qt's loop; delayed tasks are
// run from a single-shot QTimer armed for the loop's next deadline.

#include <memory>

namespace platform {

class MainLoop;

class QtMainLoop {
 public:
  explicit QtMainLoop(MainLoop& loop);
  ~QtMainLoop();
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
