#pragma once
// Two caches of a user's message manager that the core frame reads and changes: the group
// sequence pairs and the cached conversation records.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
  // Runs `change` on the group's pair, added as zeros when absent, under the cache's lock.
  void Update(const std::string& group_id, const std::function<void(Pair&)>& change);
  // Latest in the low half, read in the high half; 0 when absent.
  uint64_t Get(const std::string& group_id);
  bool Has(const std::string& group_id);
  void Remove(const std::string& group_id);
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

// The cached conversation records of a user. Thread safety: any thread; records handed out
// are shared, so changes to a cached record go through `Modify`, under the cache's lock. Lock
// order: the message store's mutex, then this cache's lock (the store's read reports); the
// cache never calls the store while holding its own.
class SessionCache {
 public:
  void Put(const std::shared_ptr<pb::Session>& session);
  // Empty when not cached (logged).
  std::shared_ptr<pb::Session> GetSession(int32_t type, const std::string& sid);
  // False when not cached.
  bool Modify(int32_t type, const std::string& sid,
              const std::function<void(pb::Session&)>& change);

 private:
  std::mutex mu_;
  std::map<std::pair<int32_t, std::string>, std::shared_ptr<pb::Session>> sessions_;
};
// The process-wide caches callers see when a user has no message manager.
GroupSeqCache& EmptyGroupSeqCache();
SessionCache& EmptySessionCache();

}  // namespace imcore
