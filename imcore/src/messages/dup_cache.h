#pragma once
// Duplicate checks of received messages. A message may reach the manager by push, by sync, by
// long polling or as the echo of the user's own send; the cache answers "seen before" for each.
//
// Keys (`MsgDupKey`, from a message node): session type and id, status, seq, message time
// (server time, else client time), rand, is_self. Six containers under one mutex:
//   1 C2C received keys      exact                 peer's C2C messages, every system message
//   2 C2C own keys           time within 60 s      the user's own C2C messages
//   3 group own keys         time within 60 s,     the user's own stored group messages
//                            seq left out
//   4 group windows          per group id          other users' stored group messages
//   5 online group received  exact                 group messages not stored, from others
//   6 online group own       as 3                  group messages not stored, own
// Each key set is ordered exactly (type, is_self, sid, rand, seq, time), so sameness is
// transitive; a key "within 60 s" is found by one bounded search over the keys that differ only
// in time. A set that reaches 1,001 keys drops its oldest keys (by time) down to 500; sets 2 and
// 3 then hold the new key again even when it was among the dropped ones.
//
// Group windows (`GroupSeqWindow`) mark exactly which of the 1,024 seqs up to the group's
// highest seq have arrived. A seq marked there is a duplicate; a seq above the highest is new
// and moves the window; a seq in the window but unmarked, or below it, is asked of the store
// (outside the mutex): a duplicate only when the store holds it. So a late message after a gap
// of any width is accepted once, and a re-delivered stored message after a re-login (when only
// the newest messages were registered) is still a duplicate.
//
// Thread safety: any thread. One mutex guards all containers; the store question runs without
// it (the mark is re-checked afterwards), and nothing else calls out under it but the log.

#include <bitset>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "imcore/src/user_parts.h"

namespace imcore {

struct RecentMsgKey;

struct MsgDupKey {
  int32_t type = 0;
  std::string sid;
  uint32_t status = 0;
  uint64_t seq = 0;
  uint64_t time = 0;
  uint64_t rand = 0;
  bool is_self = false;

  // Type 0 and an empty sid for a node without a session.
  static MsgDupKey From(const MsgNode& node);
  // "type-sid-S|R-seq" (S when status is not 0), for log lines.
  std::string ToString() const;
};

// A set of keys where two keys are the same when all fields but time are equal and their times
// lie within `window_s` (0: exact); `with_seq` false leaves seq out of the key.
class DupKeySet {
 public:
  static constexpr size_t kTrimAt = 1001;
  static constexpr size_t kTrimTo = 500;

  DupKeySet(int64_t window_s, bool with_seq) : window_s_(window_s), with_seq_(with_seq) {}
  // True when a same key was present (nothing inserted then).
  bool Insert(const MsgDupKey& key);
  bool Contains(const MsgDupKey& key) const;
  // At 1,001 keys or more drops the oldest down to 500; true when it dropped any.
  bool Trim();
  size_t size() const { return keys_.size(); }

 private:
  struct Entry {
    int32_t type;
    bool is_self;
    std::string sid;
    uint64_t rand, seq;
    int64_t time;
    bool operator<(const Entry& o) const;
  };
  Entry ToEntry(const MsgDupKey& key) const;
  std::set<Entry>::const_iterator Find(const Entry& e) const;

  std::set<Entry> keys_;
  const int64_t window_s_;
  const bool with_seq_;
};

// Which seqs of one group have arrived (see the header comment).
class GroupSeqWindow {
 public:
  static constexpr uint64_t kSpan = 1024;
  enum class Verdict { kNew, kDuplicate, kAskStore };

  Verdict CheckDup(uint64_t seq, bool is_self);
  // Marks a seq that the store check found new or stored; false when it was already marked
  // (another check got there first) or lies below the window.
  bool Mark(uint64_t seq);
  uint64_t highest() const { return highest_; }

 private:
  bool InWindow(uint64_t seq) const { return seq <= highest_ && highest_ - seq < kSpan; }
  void Advance(uint64_t seq);

  uint64_t highest_ = 0;     // 0: empty
  std::bitset<kSpan> seen_;  // bit seq % kSpan, valid inside the window
};

class MsgDupCache {
 public:
  // Whether the store holds a row with the key's type, sid, seq, rand, time and is_self.
  using StoreCheck = std::function<bool(const MsgDupKey&)>;

  explicit MsgDupCache(StoreCheck store_check = nullptr) : store_check_(std::move(store_check)) {}

  // True when the message is a duplicate; a node without a session counts as one.
  bool CheckDupMsg(const MsgPtr& msg, bool stored);
  bool CheckGroupDupMsg(const MsgPtr& msg);
  bool CheckOnlineGroupDupMsg(const MsgPtr& msg);
  bool CheckC2CSelfDupMsg(const MsgPtr& msg);
  bool CheckC2COtherDupMsg(const MsgPtr& msg);
  void RemoveGrpCache(const std::string& group_id);
  // The start-up preload: own non-system keys into the own set, all others into the received
  // set; no trimming.
  void AddRecent(const RecentMsgKey& key);

  size_t C2CReceivedSizeForTesting();
  size_t C2COwnSizeForTesting();

 private:
  std::mutex mu_;
  DupKeySet c2c_other_{0, true};
  DupKeySet c2c_self_{60, true};
  DupKeySet group_self_{60, false};
  std::unordered_map<std::string, GroupSeqWindow> group_windows_;
  DupKeySet online_group_other_{0, true};
  DupKeySet online_group_self_{60, false};
  const StoreCheck store_check_;
};

}  // namespace imcore
