#pragma once
// Named notifications within the process: observers register for a name; a post is delivered
// to every observer of that name on the main loop, on a later turn (an observer removed before
// then is not called).
//
// Thread safety: every method from any thread; observers run on the main loop.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/Value.h"

namespace platform {

class MainLoop;

class NotificationCenter {
 public:
  using Observer = std::function<void(const Value& object)>;
  using Token = std::uint64_t;

  static NotificationCenter& defaultCenter();

  // The loop notifications are delivered on (default `MainLoop::instance()`).
  void setMainLoop(MainLoop* loop);

  Token addObserver(const std::string& name, Observer observer);
  void removeObserver(Token token);
  void post(const std::string& name, Value object = Value());

  // How many observers `name` has now.
  std::size_t observerCountForTesting(const std::string& name);

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  void deliver(const std::string& name, const Value& object);

  std::mutex mutex_;
  MainLoop* loop_ = nullptr;          // guarded by mutex_
  std::map<Token, Entry> observers_;  // guarded by mutex_
  Token next_ = 1;                    // guarded by mutex_
};

}  // namespace platform
