#pragma once
// The newest messages of one conversation, at most 20, newest first. A group conversation
// orders them by seq, then message time, then rand (all descending); every other kind by
// message time, then rand, then seq. Message time = server time, or client time while the
// server has given none.
//
// Entries are keyed by the values the message had when it entered (a node changed elsewhere
// keeps its place until `UpdateCache` re-keys it), so the ordered map never sees a key change
// under it. Two own C2C messages with equal seq and rand whose times lie within 10 seconds are
// one entry: the map itself is ordered exactly, and such a neighbour is found by a bounded walk
// over the entries within 10 seconds (the cache holds at most 21 entries at any time).
//
// A cache is open or closed. Cached messages share their conversation, so only a node the
// user's session cache holds may keep any: the session cache opens a node's message cache when
// it takes the node and closes it (emptied, refusing every later entry) when it lets go, and a
// node the message manager makes off that cache starts closed. A message meant for a closed cache
// stays with its caller; the pair never keeps itself alive.
//
// Thread safety: any thread; one lock over the whole of each operation. Lock order: the cache
// lock, then a message node's lock. Only `ReplaceMsg` calls out under the lock (the wire
// conversion of the two copies, which takes no cache lock).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/user_parts.h"

namespace imcore {

// Exact orders over message nodes, newest first; the C2C one also names "the same message"
// (own copies within 10 s, equal seq and rand).
struct GroupMsgLess {
  bool operator()(const MsgPtr& a, const MsgPtr& b) const;
};
struct C2CMsgLess {
  static constexpr int64_t kSameWindowS = 10;
  bool operator()(const MsgPtr& a, const MsgPtr& b) const;
  static bool Same(const MsgPtr& a, const MsgPtr& b);
};

class MsgCache {
 public:
  static constexpr size_t kCapacity = 20;

  MsgCache(std::string identifier, int32_t session_type);
  MsgCache(const MsgCache&) = delete;
  MsgCache& operator=(const MsgCache&) = delete;

  // True when the message entered (also when the trim then dropped it again); false when closed.
  bool AddMsg(const MsgPtr& msg);
  // An own sent message got its server seq and time: re-key its entry and set both fields.
  void UpdateCache(const MsgPtr& msg, uint64_t seq, uint64_t server_time);
  // Replaces the cached copy of an own sent message whose wire form differs; true when it did.
  bool ReplaceMsg(const MsgPtr& msg);
  // See the header comment. `Close` empties the cache; `Open` on an open cache does nothing.
  void Open();
  void Close();
  bool IsOpen();
  // Drops the message and every older entry; an empty handle empties the cache.
  void DeleteMsg(const MsgPtr& msg);
  void RemoveMsg(const MsgPtr& msg);
  // Up to `count` entries strictly older than `after` (none: from the newest), newest first.
  std::vector<MsgPtr> GetMsgs(uint64_t count, const MsgPtr& after);
  size_t Size();

  // The sort key of a message as it is now: (seq, time, rand) for groups, (time, rand, seq)
  // otherwise.
  struct Key {
    uint64_t a = 0, b = 0, c = 0;
  };
  struct KeyDesc {
    bool operator()(const Key& x, const Key& y) const;
  };

 private:
  using Entries = std::map<Key, MsgPtr, KeyDesc>;
  Key KeyOf(const MsgPtr& msg) const;
  // The entry that is the same message (locked).
  Entries::iterator FindSame(const MsgPtr& msg, const Key& key);

  std::mutex mu_;
  const int32_t session_type_;
  bool open_ = true;  // guarded by mu_
  Entries entries_;   // guarded by mu_; empty while closed
  const std::string identifier_;
};

}  // namespace imcore
