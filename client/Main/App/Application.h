#pragma once
// The application object: the one way the process ends (`terminate`, from the window-close
// protocol or the quit command). From `terminate` on, the application is ending: the event loop
// stops, and what the client still runs until the process's end opens no class. Main thread.

#include <functional>

namespace lantrel {

class Application {
 public:
  // `quit` ends the event loop (the program passes Qt's quit; tests count).
  explicit Application(std::function<void()> quit) : quit_(std::move(quit)) {}
  void terminate() {
    ++terminateCount_;
    if (quit_) quit_();
  }
  bool terminating() const { return terminateCount_ > 0; }
  int terminateCountForTesting() const { return terminateCount_; }

 private:
  std::function<void()> quit_;
  int terminateCount_ = 0;
};

}  // namespace lantrel
