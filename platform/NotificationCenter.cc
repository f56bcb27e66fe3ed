/*
 * Keeps a table of named observers ordered by token and turns each post into one task on a main
 * loop. The task looks up the observers when it runs, so one added after the post but before that
 * turn is still called. The mutex covers the table and the loop pointer but is not held while an
 * observer runs, so observers may add, remove or post.
 */
#include "platform/NotificationCenter.h"

#include <vector>

#include "platform/MainLoop.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // lives for the process
  return *center;
}

void NotificationCenter::setMainLoop(MainLoop* loop) {
  std::lock_guard<std::mutex> g(mutex_);
  loop_ = loop;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          Observer observer) {
  std::lock_guard<std::mutex> g(mutex_);
  Token token = next_++;
  observers_.emplace(token, Entry{name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  Observer old;  // destroyed after the lock
  std::lock_guard<std::mutex> g(mutex_);
  auto it = observers_.find(token);
  if (it == observers_.end()) return;
  old = std::move(it->second.observer);
  observers_.erase(it);
}

void NotificationCenter::post(const std::string& name, Value object) {
  MainLoop* loop;
  {
    std::lock_guard<std::mutex> g(mutex_);
    loop = loop_ != nullptr ? loop_ : &MainLoop::instance();
  }
  // The task holds a bare `this`, so the center must outlive its queued posts.
  loop->post([this, name, object = std::move(object)] { deliver(name, object); });
}

std::size_t NotificationCenter::observerCountForTesting(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  std::size_t count = 0;
  for (const auto& [token, entry] : observers_) count += entry.name == name ? 1 : 0;
  return count;
}

void NotificationCenter::deliver(const std::string& name, const Value& object) {
  std::vector<Token> tokens;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) tokens.push_back(token);
    }
  }
  // Each token is looked up again: if observer 1 removes observer 2, the second lookup misses. One
  // added meanwhile is not in `tokens` and waits for the next post.
  for (Token token : tokens) {
    Observer observer;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = observers_.find(token);
      if (it == observers_.end()) continue;  // removed by an earlier observer
      observer = it->second.observer;
    }
    observer(object);
  }
}

}  // namespace platform
