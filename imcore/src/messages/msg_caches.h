#pragma once
// The position caches of a user's message manager (group sequence pairs, one-to-one read and
// receipt times) and its conversation set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

namespace pb {
class Session;
}

// Per group (latest sequence on the service, read sequence). Thread safety: any thread; one
// lock guards the map and is held for each whole update.
class GroupSeqCache {
 public:
  struct Pair {
    uint32_t latest = 0;
    uint32_t read = 0;
  };
  GroupSeqCache() = default;
  // A copy of the map under a lock of its own.
  GroupSeqCache(const GroupSeqCache& other);
  GroupSeqCache& operator=(const GroupSeqCache&) = delete;
  // Runs `change` on the group's pair, added as zeros when absent, under the cache's lock.
  void Update(const std::string& group_id, const std::function<void(Pair&)>& change);
  // Latest in the low half, read in the high half; 0 when absent.
  uint64_t Get(const std::string& group_id);
  bool Has(const std::string& group_id);
  // False when the group was absent.
  bool Erase(const std::string& group_id);
  void Remove(const std::string& group_id) { Erase(group_id); }
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, Pair> pairs_;
};

// Per one-to-one conversation a time in seconds: up to where the user has read (read times) or
// the peer has read (receipt times). Thread safety: any thread; one lock guards the map.
class C2CReadTimeCache {
 public:
  virtual ~C2CReadTimeCache() = default;
  // The peer's time; an absent peer is added with 0.
  uint64_t Get(const std::string& peer_id);
  // Time 0 removes the peer; otherwise the stored time rises to `time` (never falls).
  void Update(const std::string& peer_id, uint64_t time);
  void Clear();
  bool HasForTesting(const std::string& peer_id);

 private:
  std::mutex mu_;
  std::map<std::string, uint64_t> times_;
};

// The receipt times: the same cache, a type of its own so the two are never swapped.
class C2CReceiptCache final : public C2CReadTimeCache {};

// The conversations of a user: a map by (type, sid) and the display order (newest first),
// rebuilt only by `SortSessions`. A node's message cache is open exactly while this cache holds
// the node: taking a node opens it, letting one go (delete, replace, clear) closes it under this
// cache's lock, so a message added through a node looked up just before can never keep the node
// after the cache let it go. Thread safety: any thread; `mu_` guards both containers, and
// changes to a cached conversation's record go through `Modify`, under the node's own lock.
// Lock order: the message store's mutex, then this cache's lock, then a node's lock; the cache
// never calls the store.
struct SessionKey {
  int32_t type = 0;
  std::string sid;
  bool operator==(const SessionKey& o) const { return type == o.type && sid == o.sid; }
};
struct SessionKeyHash {
  size_t operator()(const SessionKey& k) const {
    return std::hash<std::string>()(k.sid) ^ static_cast<size_t>(k.type);
  }
};

class SessionCache {
 public:
  explicit SessionCache(std::string identifier = std::string())
      : identifier_(std::move(identifier)) {}
  // Closes the message cache of every conversation it held (see msg_cache.h): cached messages
  // share their conversation, so the pair would otherwise keep each other alive.
  ~SessionCache();
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;

  uint32_t GetSessionCount();
  std::vector<SessionPtr> GetSessions();
  SessionPtr GetSessionByIndex(uint32_t index);
  // Empty (logged) when absent.
  SessionPtr GetSession(int32_t type, const std::string& sid);
  // The conversation of the key, made and inserted when absent.
  SessionPtr NewSession(int32_t type, const std::string& sid);
  // False when the key is present (the cached entry stays, `session` stays closed).
  bool AddSession(const SessionPtr& session);
  // Inserts or replaces the entry of the conversation's key.
  void Put(const SessionPtr& session);
  void DeleteSession(int32_t type, const std::string& sid);
  void SortSessions();
  // Drops every conversation (their message caches emptied).
  void Clear();
  // False when not cached.
  bool Modify(int32_t type, const std::string& sid,
              const std::function<void(pb::Session&)>& change);

 private:
  std::mutex mu_;
  std::unordered_map<SessionKey, SessionPtr, SessionKeyHash> sessions_;
  std::vector<SessionPtr> sorted_;
  const std::string identifier_;
};

// The process-wide caches callers see when a user has no message manager.
GroupSeqCache& EmptyGroupSeqCache();
SessionCache& EmptySessionCache();
C2CReadTimeCache& EmptyC2CReadTimeCache();
C2CReceiptCache& EmptyC2CReceiptCache();

}  // namespace imcore
