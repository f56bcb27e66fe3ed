/*
 * Answers the screen height through a replaceable callback, which both functions reach under one
 * mutex.
 */
#include "platform/MainScreen.h"

#include <mutex>

namespace platform {

namespace {
std::mutex& screenMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::function<double()>& screenProvider() {
  static auto* p = new std::function<double()>;
  return *p;
}
}  // namespace

double MainScreen::height() {
  std::function<double()> provider;
  {
    std::lock_guard<std::mutex> g(screenMutex());
    // Copied so that the call below runs without the lock: a provider may itself call
    // setHeightProvider.
    provider = screenProvider();
  }
  return provider ? provider() : 0.0;
}

void MainScreen::setHeightProvider(std::function<double()> provider) {
  std::lock_guard<std::mutex> g(screenMutex());
  screenProvider() = std::move(provider);
}

}  // namespace platform
