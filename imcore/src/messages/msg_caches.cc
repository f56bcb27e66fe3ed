/*
 * Holds per-user positions and conversations in maps, each object behind its own mutex.
 * NewSession, AddSession and Put fill the conversation map, which GetSession and Modify search by
 * key. The count, list and index getters read a separate sorted vector instead, so an added
 * conversation shows up there only after SortSessions has run. DeleteSession re-sorts by itself,
 * and Clear empties both containers.
 */
#include "imcore/src/messages/msg_caches.h"

#include <algorithm>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/session.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

void GroupSeqCache::Update(const std::string& group_id, const std::function<void(Pair&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  // The callback runs with mu_ held, so it must not call back into this cache: the mutex is not
  // recursive.
  change(pairs_[group_id]);
}

uint64_t GroupSeqCache::Get(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pairs_.find(group_id);
  if (it == pairs_.end()) return 0;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Read 3 and
  // latest 7 give 3 * 4294967296 + 7 = 12884901895.
  return static_cast<uint64_t>(it->second.read) << 32 | it->second.latest;
}

GroupSeqCache::GroupSeqCache(const GroupSeqCache& other) {
  // Locking modifies the mutex, which is not declared mutable, hence the const_cast on the source.
  std::lock_guard<std::mutex> lock(const_cast<GroupSeqCache&>(other).mu_);
  pairs_ = other.pairs_;
}

bool GroupSeqCache::Has(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return pairs_.count(group_id) != 0;
}

bool GroupSeqCache::Erase(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return pairs_.erase(group_id) != 0;
}

void GroupSeqCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  pairs_.clear();
}

uint64_t C2CReadTimeCache::Get(const std::string& peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return times_[peer_id];
}

void C2CReadTimeCache::Update(const std::string& peer_id, uint64_t time) {
  std::lock_guard<std::mutex> lock(mu_);
  // Removal is the one way to lower a time: with 100 stored, 90 is ignored, but 0 followed by 90
  // stores 90.
  if (time == 0) {
    times_.erase(peer_id);
    return;
  }
  uint64_t& stored = times_[peer_id];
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

SessionCache::~SessionCache() { Clear(); }

void SessionCache::Clear() {
  std::unordered_map<SessionKey, SessionPtr, SessionKeyHash> gone;  // released after the lock
  std::lock_guard<std::mutex> lock(mu_);
  gone.swap(sessions_);
  sorted_.clear();
  // Closed under the lock, as `DeleteSession` does.
  for (auto& [key, node] : gone) {
    if (node) node->msg_cache().Close();
  }
}

uint32_t SessionCache::GetSessionCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<uint32_t>(sorted_.size());
}

std::vector<SessionPtr> SessionCache::GetSessions() {
  std::lock_guard<std::mutex> lock(mu_);
  return sorted_;
}

SessionPtr SessionCache::GetSessionByIndex(uint32_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  return index < sorted_.size() ? sorted_[index] : nullptr;
}

SessionPtr SessionCache::GetSession(int32_t type, const std::string& sid) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find({type, sid});
    if (it != sessions_.end()) return it->second;
  }
  IMLOG(kLogError, "get sess in cache failed: type|%u sid|%s", static_cast<uint32_t>(type),
        sid.c_str());
  return nullptr;
}

SessionPtr SessionCache::NewSession(int32_t type, const std::string& sid) {
  IMLOG(kLogDebug, "new session, type:%d, sid:%s", type, sid.c_str());
  std::lock_guard<std::mutex> lock(mu_);
  SessionPtr& slot = sessions_[{type, sid}];
  if (!slot) {
    slot = SessionNode::Make(identifier_, type, sid);
    slot->msg_cache().Open();
  }
  return slot;
}

bool SessionCache::AddSession(const SessionPtr& session) {
  if (!session) return false;
  IMLOG(kLogDebug, "add session, type: %d, sid: %s", session->type(), session->sid().c_str());
  std::lock_guard<std::mutex> lock(mu_);
  // A duplicate key returns before Open, so the rejected conversation's message cache is left as
  // it was.
  if (!sessions_.emplace(SessionKey{session->type(), session->sid()}, session).second) return false;
  session->msg_cache().Open();
  return true;
}

void SessionCache::Put(const SessionPtr& session) {
  if (!session) return;
  std::lock_guard<std::mutex> lock(mu_);
  SessionPtr& slot = sessions_[{session->type(), session->sid()}];
  // Putting the same node again must not close it, since Close would throw away its cached
  // messages.
  if (slot && slot != session) slot->msg_cache().Close();
  slot = session;
  slot->msg_cache().Open();
}

void SessionCache::DeleteSession(int32_t type, const std::string& sid) {
  SessionPtr gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find({type, sid});
    if (it != sessions_.end()) {
      gone = it->second;
      sessions_.erase(it);
      // Closed under the lock: a merge that looked the node up before the erase adds nothing
      // after it, and a node taken back meanwhile is not closed behind the cache's back.
      if (gone) gone->msg_cache().Close();
    }
  }
  // Called after the block because SortSessions locks mu_ itself. Until it finishes, sorted_ may
  // still list the deleted node, which `gone` keeps alive to the end of the call.
  SortSessions();
}

void SessionCache::SortSessions() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<int64_t, SessionPtr>> keyed;
  keyed.reserve(sessions_.size());
  for (const auto& [key, node] : sessions_) {
    // Each sort time is read once up front, so a conversation changing meanwhile cannot give the
    // comparison inconsistent answers. Equal times keep the hash map's iteration order, which is
    // unspecified.
    if (node) keyed.emplace_back(node->SortTime(), node);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  sorted_.clear();
  for (auto& [time, node] : keyed) sorted_.push_back(std::move(node));
}

bool SessionCache::Modify(int32_t type, const std::string& sid,
                          const std::function<void(pb::Session&)>& change) {
  SessionPtr node;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find({type, sid});
    if (it == sessions_.end()) return false;
    node = it->second;
  }
  // Runs after mu_ is released, on a reference that keeps the node alive even if it is deleted
  // meanwhile. The display order does not follow the change until SortSessions.
  node->Modify(change);
  return true;
}

GroupSeqCache& EmptyGroupSeqCache() {
  // Allocated on first use and not destroyed at exit, so references handed out stay valid during
  // shutdown.
  static GroupSeqCache* cache = new GroupSeqCache;
  return *cache;
}

SessionCache& EmptySessionCache() {
  static SessionCache* cache = new SessionCache;
  return *cache;
}

C2CReadTimeCache& EmptyC2CReadTimeCache() {
  static C2CReadTimeCache* cache = new C2CReadTimeCache;
  return *cache;
}

C2CReceiptCache& EmptyC2CReceiptCache() {
  static C2CReceiptCache* cache = new C2CReceiptCache;
  return *cache;
}

C2CReadTimeCache& IMsgManager::GetC2CReadedTimeCache() { return EmptyC2CReadTimeCache(); }
C2CReceiptCache& IMsgManager::GetC2CReceiptTimeCache() { return EmptyC2CReceiptCache(); }
GroupSeqCache& IMsgManager::GetGroupSeqCache() { return EmptyGroupSeqCache(); }
SessionCache& IMsgManager::GetSessionCache() { return EmptySessionCache(); }

}  // namespace imcore
