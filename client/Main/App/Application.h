#pragma once
// The application object: the one way the process ends (`terminate`, from the window-close
// protocol or the quit command). Main thread.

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
  int terminateCountForTesting() const { return terminateCount_; }

 private:
  std::function<void()> quit_;
  int terminateCount_ = 0;
};

}  // namespace lantrel
