#pragma once
// Which group changes a user has applied, by (group id, group seq): the service may deliver one
// change again (the same push repeated, or the push and a long poll both carrying it), and the
// follow-up (the joined-group cache, the member update and the tips event) must run once.
// Bounded: past `kRemembered` changes the oldest is forgotten. A change without a sequence
// (seq 0) cannot be recognised and always counts as new.
//
// Thread safety: any thread (its own lock, never held over a call out).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace imcore {

class GroupChangeOnce {
 public:
  static constexpr std::size_t kRemembered = 1024;

  // True the first time (group, seq) is seen, false for a repeat.
  bool First(const std::string& group, uint32_t seq) {
    if (seq == 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    auto key = std::make_pair(group, seq);
    if (!seen_.insert(key).second) return false;
    order_.push_back(std::move(key));
    if (order_.size() > kRemembered) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::set<std::pair<std::string, uint32_t>> seen_;     // guarded by mu_
  std::deque<std::pair<std::string, uint32_t>> order_;  // guarded by mu_, oldest first
};

}  // namespace imcore
