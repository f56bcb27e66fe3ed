/*
 * Keeps the polled groups of one user and starts or stops a poll loop for each. The key is
 * recorded before the loop is started and the switch afterwards, because the start runs without
 * the lock. A quit can therefore fall between the two, and the join then stops the loop it has
 * just started.
 */
#include "imcore/src/long_polling_mgr.h"

#include "imcore/src/ctx.h"
#include "imcore/src/user_parts.h"

namespace imcore {

// Empties both maps under the lock, then stops the loops from the local copy so that no call out
// happens while it is held.
LongPollingMgr::~LongPollingMgr() {
  std::map<std::string, Loop> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(loops_);
    keys_.clear();
  }
  if (left.empty()) return;
  UserParts parts = UserParts::Get();
  if (!parts.stop_long_polling) return;
  for (const auto& [group, loop] : left) parts.stop_long_polling(identifier_, group, loop);
}

void LongPollingMgr::JoinGroup(const std::string& group_id, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Inserting the key claims the group: a second join finds it and leaves before starting
    // another loop.
    if (!keys_.emplace(group_id, key).second) return;
  }
  UserParts parts = UserParts::Get();
  if (!parts.start_long_polling) {
    IMLOG(kLogWarn, "long polling not available: group|%s", group_id.c_str());
    return;
  }
  Loop loop = parts.start_long_polling(identifier_, group_id, key);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = keys_.find(group_id);
    // Still joined with this key: the loop is ours to stop later.
    if (it != keys_.end() && it->second == key) {
      loops_[group_id] = loop;
      return;
    }
  }
  // Quit (or gone) while the loop was starting.
  if (parts.stop_long_polling) parts.stop_long_polling(identifier_, group_id, loop);
}

// Erasing the key also tells a join still in progress that its loop is no longer wanted.
void LongPollingMgr::QuitGroup(const std::string& group_id) {
  Loop loop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (keys_.erase(group_id) == 0) return;
    auto it = loops_.find(group_id);
    if (it != loops_.end()) {
      loop = it->second;
      loops_.erase(it);
    }
  }
  // Without a loop yet, the join that is starting it stops it.
  if (!loop) return;
  UserParts parts = UserParts::Get();
  if (parts.stop_long_polling) parts.stop_long_polling(identifier_, group_id, loop);
}

bool LongPollingMgr::HasGroup(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.count(group_id) != 0;
}

std::string LongPollingMgr::KeyOf(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(group_id);
  return it == keys_.end() ? std::string() : it->second;
}

}  // namespace imcore
