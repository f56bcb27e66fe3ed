#include "imcore/src/long_polling_mgr.h"

#include "imcore/src/ctx.h"
#include "imcore/src/user_parts.h"

namespace imcore {

LongPollingMgr::~LongPollingMgr() {
  std::map<std::string, std::string> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(keys_);
  }
  if (left.empty()) return;
  UserParts parts = UserParts::Get();
  if (!parts.stop_long_polling) return;
  for (const auto& [group, key] : left) parts.stop_long_polling(identifier_, group);
}

void LongPollingMgr::JoinGroup(const std::string& group_id, const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!keys_.emplace(group_id, key).second) return;
  }
  UserParts parts = UserParts::Get();
  if (parts.start_long_polling) {
    parts.start_long_polling(identifier_, group_id, key);
  } else {
    IMLOG(kLogWarn, "long polling not available: group|%s", group_id.c_str());
  }
}

void LongPollingMgr::QuitGroup(const std::string& group_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (keys_.erase(group_id) == 0) return;
  }
  UserParts parts = UserParts::Get();
  if (parts.stop_long_polling) parts.stop_long_polling(identifier_, group_id);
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
