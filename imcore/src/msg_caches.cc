/*
 * Holds group sequence pairs, one-to-one read times and conversation records in memory, each cache
 * object behind a mutex of its own. Numbers are handed out as copies, while a conversation record
 * is handed out as a shared pointer that stays valid after the lock is gone. `Update` of the group
 * cache and `Modify` run the caller's function with the mutex held, so that function must not call
 * the same cache again: the mutex is not recursive.
 */
#include "imcore/src/msg_caches.h"

#include "imcore/src/ctx.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

void GroupSeqCache::Update(const std::string& group_id, const std::function<void(Pair&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  change(pairs_[group_id]);
}

uint64_t GroupSeqCache::Get(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pairs_.find(group_id);
  if (it == pairs_.end()) return 0;
  // With read 5 and latest 7 the result is 5 * 2^32 + 7 = 21474836487. A stored pair of zeros also
  // gives 0; `Has` tells it from an absent group.
  return static_cast<uint64_t>(it->second.read) << 32 | it->second.latest;
}

bool GroupSeqCache::Has(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return pairs_.count(group_id) != 0;
}

void GroupSeqCache::Remove(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  pairs_.erase(group_id);
}

void GroupSeqCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  pairs_.clear();
}

uint64_t C2CReadTimeCache::Get(const std::string& peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  // The index operator inserts a missing peer, so `HasForTesting` answers true after a mere `Get`.
  return times_[peer_id];
}

void C2CReadTimeCache::Update(const std::string& peer_id, uint64_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  if (time == 0) {
    times_.erase(peer_id);
    return;
  }
  uint64_t& stored = times_[peer_id];
  // With 100 stored, 90 changes nothing and 120 replaces it. After an update with 0 the entry
  // starts afresh, so 90 is then accepted.
  if (time > stored) stored = time;
}

void C2CReadTimeCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  times_.clear();
}

bool C2CReadTimeCache::HasForTesting(const std::string& peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return times_.count(peer_id) != 0;
}

void SessionCache::Put(const std::shared_ptr<pb::Session>& session) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces an earlier pointer for the same key; holders of the old record keep it, but later
  // `Modify` calls no longer reach it.
  sessions_[{session->type(), session->sid()}] = session;
}

std::shared_ptr<pb::Session> SessionCache::GetSession(int32_t type, const std::string& sid) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find({type, sid});
    if (it != sessions_.end()) return it->second;
  }
  IMLOG(kLogDebug, "get sess in cache failed: type|%u sid|%s", static_cast<uint32_t>(type),
        sid.c_str());
  return nullptr;
}

bool SessionCache::Modify(int32_t type, const std::string& sid,
                          const std::function<void(pb::Session&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find({type, sid});
  if (it == sessions_.end()) return false;
  change(*it->second);
  return true;
}

GroupSeqCache& EmptyGroupSeqCache() {
  // Allocated once and not deleted, so the reference stays usable while other static objects are
  // destroyed at exit.
  static GroupSeqCache* cache = new GroupSeqCache;
  return *cache;
}

SessionCache& EmptySessionCache() {
  static SessionCache* cache = new SessionCache;
  return *cache;
}

GroupSeqCache& IMsgManager::GetGroupSeqCache() { return EmptyGroupSeqCache(); }
SessionCache& IMsgManager::GetSessionCache() { return EmptySessionCache(); }

}  // namespace imcore
