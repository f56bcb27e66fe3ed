/*
 * Answers whether the caller is on the expected thread, either through a stored predicate or,
 * without one, by remembering the first caller's thread id. The predicate wins whenever it is set.
 */
#include "platform/ThreadChecker.h"

#include "platform/MainLoop.h"
#include "platform/RunLoopThread.h"
#include "platform/SerialQueue.h"

namespace platform {

ThreadChecker::ThreadChecker(const RunLoopThread& thread)
    : bound_([t = &thread] { return t->isCurrent(); }) {}

ThreadChecker::ThreadChecker(const SerialQueue& queue)
    : bound_([q = &queue] { return q->isCurrent(); }) {}

ThreadChecker::ThreadChecker(const MainLoop& loop)
    : bound_([l = &loop] { return l->isMainThread(); }) {}

ThreadChecker ThreadChecker::forRunLoopNamed(std::string name) {
  ThreadChecker c;
  c.bound_ = [name = std::move(name)] {
    auto* t = RunLoopThread::current();
    return t != nullptr && t->name() == name;
  };
  return c;
}

// std::atomic cannot be copied, so the copy takes a snapshot of the owner and then binds
// independently.
ThreadChecker::ThreadChecker(const ThreadChecker& other)
    : bound_(other.bound_), owner_(other.owner_.load()) {}

ThreadChecker& ThreadChecker::operator=(const ThreadChecker& other) {
  bound_ = other.bound_;
  owner_.store(other.owner_.load());
  return *this;
}

bool ThreadChecker::isCurrent() const {
  if (bound_) return bound_();
  const auto self = std::this_thread::get_id();
  std::thread::id expected{};
  // A failed exchange writes the current owner into expected, so the comparison after it needs no
  // second load.
  if (owner_.compare_exchange_strong(expected, self)) return true;
  return expected == self;
}

void ThreadChecker::detach() { owner_.store(std::thread::id{}); }

}  // namespace platform
