#include "imcore/src/link/long_polling_mgr.h"

#include "imcore/src/ctx.h"
#include "imcore/src/user_parts.h"

namespace imcore {

LongPollingMgr::~LongPollingMgr() {
  std::map<std::string, Polled> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(groups_);
  }
  if (left.empty()) return;
  UserParts parts = UserParts::Get();
  if (!parts.stop_long_polling) return;
  for (const auto& [group, polled] : left) {
    if (polled.loop) parts.stop_long_polling(identifier_, group, polled.loop);
  }
}

void LongPollingMgr::JoinGroup(const std::string& group_id, const std::string& key) {
  std::uint64_t join;
  {
    std::lock_guard<std::mutex> lock(mu_);
    join = ++next_join_;
    if (!groups_.emplace(group_id, Polled{key, join, nullptr}).second) return;
  }
  UserParts parts = UserParts::Get();
  if (!parts.start_long_polling) {
    IMLOG(kLogWarn, "long polling not available: group|%s", group_id.c_str());
    return;
  }
  Loop loop = parts.start_long_polling(identifier_, group_id, key);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = groups_.find(group_id);
    // Still this join's entry: the loop is ours to stop later.
    if (it != groups_.end() && it->second.join == join) {
      it->second.loop = loop;
      return;
    }
  }
  // Quit (and perhaps joined again) while the loop was starting.
  if (parts.stop_long_polling) parts.stop_long_polling(identifier_, group_id, loop);
}

void LongPollingMgr::QuitGroup(const std::string& group_id) {
  Loop loop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = groups_.find(group_id);
    if (it == groups_.end()) return;
    loop = it->second.loop;
    groups_.erase(it);
  }
  // Without a loop yet, the join that is starting it stops it.
  if (!loop) return;
  UserParts parts = UserParts::Get();
  if (parts.stop_long_polling) parts.stop_long_polling(identifier_, group_id, loop);
}

bool LongPollingMgr::HasGroup(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return groups_.count(group_id) != 0;
}

LongPollingMgr::JoinHistory LongPollingMgr::TakeJoinHistory(const std::string& group_id,
                                                            uint32_t answer_newest,
                                                            bool from_start) {
  std::lock_guard<std::mutex> lock(mu_);
  if (from_start) {
    const auto [it, first] = history_up_to_.emplace(group_id, answer_newest);
    return JoinHistory{first, it->second};
  }
  const auto it = history_up_to_.find(group_id);
  if (it == history_up_to_.end()) return JoinHistory{true, 0};
  return JoinHistory{false, it->second};
}

std::string LongPollingMgr::KeyOf(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = groups_.find(group_id);
  return it == groups_.end() ? std::string() : it->second.key;
}

}  // namespace imcore
