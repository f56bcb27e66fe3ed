/*
 * Decides whether a message was seen before and remembers it in the same step, so asking twice
 * about one message normally gives "new", then "duplicate". `CheckDupMsg` routes by session type,
 * by whether the message is stored and by whether it is the user's own. Most routes look the key
 * up in a time-tolerant set; stored group messages from others go through a window of seqs, which
 * may need the store's answer. That question is asked with the mutex released, so the window is
 * looked up afresh afterwards.
 */
#include "imcore/src/messages/dup_cache.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/utils.h"

namespace imcore {
namespace {

constexpr int32_t kDupGroupType = 2;
constexpr int32_t kDupSystemType = 3;

struct DupMsgView {
  MsgDupKey key;
  bool has_session = false;
  uint64_t client_time = 0;
  uint64_t server_time = 0;
};

// `MsgDupKey::From` locks the node itself, so it has to finish before the lock is taken here. A
// null message gives a view without a session.
DupMsgView ViewOf(const MsgPtr& msg) {
  DupMsgView v;
  if (!msg) return v;
  v.key = MsgDupKey::From(*msg);
  std::lock_guard<std::mutex> lock(msg->mutex());
  v.has_session = msg->session() != nullptr;
  v.client_time = static_cast<uint64_t>(msg->record().client_time());
  v.server_time = static_cast<uint64_t>(msg->record().server_time());
  return v;
}

}  // namespace

MsgDupKey MsgDupKey::From(const MsgNode& node) {
  MsgDupKey k;
  std::lock_guard<std::mutex> lock(node.mutex());
  if (const SessionPtr& s = node.session()) {
    k.type = s->type();
    k.sid = s->sid();
  }
  const pb::Msg& r = node.record();
  k.status = static_cast<uint32_t>(r.status());
  k.seq = r.seq();
  k.time = static_cast<uint64_t>(node.MsgTime());
  k.rand = r.rand();
  k.is_self = r.is_self();
  return k;
}

std::string MsgDupKey::ToString() const {
  return string_format("%d-%s-%c-%llu", type, sid.c_str(), status != 0 ? 'S' : 'R',
                       static_cast<unsigned long long>(seq));
}

// ---- key sets ----

bool DupKeySet::Entry::operator<(const Entry& o) const {
  // Time is compared last, so keys that differ in nothing else lie next to each other in time
  // order; the search in `Find` depends on this.
  return std::tie(type, is_self, sid, rand, seq, time) <
         std::tie(o.type, o.is_self, o.sid, o.rand, o.seq, o.time);
}

DupKeySet::Entry DupKeySet::ToEntry(const MsgDupKey& key) const {
  // With seq left out, each entry stores 0 there, so messages with different seqs can match.
  return Entry{key.type,
               key.is_self,
               key.sid,
               key.rand,
               with_seq_ ? key.seq : 0,
               static_cast<int64_t>(key.time)};
}

// Looks for the earliest key not older than the window allows, then checks that it is the same key
// and not too new. With a window of 60 and time 1000, the search starts at 940 and accepts up to
// 1060. Time is signed so that the subtraction can go below zero.
std::set<DupKeySet::Entry>::const_iterator DupKeySet::Find(const Entry& e) const {
  Entry low = e;
  low.time = e.time - window_s_;
  auto it = keys_.lower_bound(low);
  if (it == keys_.end()) return it;
  if (std::tie(it->type, it->is_self, it->sid, it->rand, it->seq) !=
      std::tie(e.type, e.is_self, e.sid, e.rand, e.seq)) {
    return keys_.end();
  }
  return it->time <= e.time + window_s_ ? it : keys_.end();
}

bool DupKeySet::Contains(const MsgDupKey& key) const { return Find(ToEntry(key)) != keys_.end(); }

// A match keeps its original time and does not stretch the window: with 60 s, after 1000 a key at
// 1050 is a duplicate, but one at 1100 is new because 1050 was not stored.
bool DupKeySet::Insert(const MsgDupKey& key) {
  Entry e = ToEntry(key);
  if (Find(e) != keys_.end()) return true;
  keys_.insert(std::move(e));
  return false;
}

bool DupKeySet::Trim() {
  if (keys_.size() < kTrimAt) return false;
  // Sorts iterators, since the set itself is not ordered by age. Erasing one set element leaves
  // the iterators to the others valid. At 1,001 keys, 501 are dropped.
  std::vector<std::set<Entry>::const_iterator> by_age;
  by_age.reserve(keys_.size());
  for (auto it = keys_.begin(); it != keys_.end(); ++it) by_age.push_back(it);
  std::stable_sort(by_age.begin(), by_age.end(),
                   [](const auto& a, const auto& b) { return a->time < b->time; });
  size_t drop = keys_.size() - kTrimTo;
  for (size_t i = 0; i < drop; ++i) keys_.erase(by_age[i]);
  return true;
}

// ---- group windows ----

void GroupSeqWindow::Advance(uint64_t seq) {
  // `seq` must not be below `highest_`. A jump of a full span leaves no old seq in the window, so
  // all bits go; a shorter one clears just the slots being reused. Going from 2000 to 2003 clears
  // slots 977 to 979, which held seqs 977 to 979, now outside the window.
  if (highest_ == 0 || seq - highest_ >= kSpan) {
    seen_.reset();
  } else {
    for (uint64_t s = highest_ + 1; s <= seq; ++s) seen_.reset(s % kSpan);
  }
  highest_ = seq;
}

GroupSeqWindow::Verdict GroupSeqWindow::CheckDup(uint64_t seq, bool is_self) {
  if (is_self && seq > highest_) return Verdict::kNew;  // an own message leaves it unchanged
  if (highest_ == 0 || seq > highest_) {
    Advance(seq);
    seen_.set(seq % kSpan);
    return Verdict::kNew;
  }
  if (InWindow(seq) && seen_.test(seq % kSpan)) return Verdict::kDuplicate;
  if (is_self) {  // the verdict of own messages is not used: record and go on
    Mark(seq);
    return Verdict::kNew;
  }
  // Left unmarked on purpose: the caller marks it with `Mark` after asking the store, and a mark
  // made here would make that look like a repeat.
  return Verdict::kAskStore;
}

// A seq below the window has no bit to record it, so the result is true and the store's answer
// alone decides.
bool GroupSeqWindow::Mark(uint64_t seq) {
  if (seq > highest_) {
    Advance(seq);
  } else if (!InWindow(seq)) {
    return true;
  } else if (seen_.test(seq % kSpan)) {
    return false;
  }
  seen_.set(seq % kSpan);
  return true;
}

// ---- the cache ----

bool MsgDupCache::CheckDupMsg(const MsgPtr& msg, bool stored) {
  SessionPtr session;
  bool is_self = false;
  if (msg) {
    std::lock_guard<std::mutex> lock(msg->mutex());
    session = msg->session();
    is_self = msg->record().is_self();
  }
  if (!session) {
    IMLOG(kLogWarn, "session node null");
    return true;
  }
  if (session->type() == kDupGroupType) {
    return stored ? CheckGroupDupMsg(msg) : CheckOnlineGroupDupMsg(msg);
  }
  // System messages go to the received set even when they are the user's own.
  if (session->type() != kDupSystemType && is_self) return CheckC2CSelfDupMsg(msg);
  return CheckC2COtherDupMsg(msg);
}

// A duplicate is what this cache is for (history overlapping a join, the user's own message
// coming back): its lines go to the log file only.
bool MsgDupCache::CheckGroupDupMsg(const MsgPtr& msg) {
  DupMsgView v = ViewOf(msg);
  if (!v.has_session) {
    IMLOG(kLogWarn, "Invalid session");
    return true;
  }
  const MsgDupKey& k = v.key;
  GroupSeqWindow::Verdict verdict;
  {
    std::lock_guard<std::mutex> lock(mu_);
    IMLOG(kLogDebug, "check group dup: is_self=%d, rand=%u, client_time=%u, server_time=%u, seq=%u",
          k.is_self ? 1 : 0, static_cast<uint32_t>(k.rand), static_cast<uint32_t>(v.client_time),
          static_cast<uint32_t>(v.server_time), static_cast<uint32_t>(k.seq));
    // The first message of a group creates its empty window here.
    verdict = group_windows_[k.sid].CheckDup(k.seq, k.is_self);
    if (k.is_self) {
      bool present = group_self_.Insert(k);
      if (present) IMLOG_TO_FILE(kLogWarn, "dup msg key: %s", k.ToString().c_str());
      // The key just added may be among the oldest and be dropped by the trim, so it is put back;
      // if it survived, the insert changes nothing.
      if (group_self_.Trim()) group_self_.Insert(k);
      return present;
    }
    if (verdict != GroupSeqWindow::Verdict::kAskStore) {
      if (verdict == GroupSeqWindow::Verdict::kDuplicate) {
        IMLOG_TO_FILE(kLogWarn,
                      "dup group msg: is_self=%d, rand=%u, client_time=%u, server_time=%u, seq=%u",
                      0, static_cast<uint32_t>(k.rand), static_cast<uint32_t>(v.client_time),
                      static_cast<uint32_t>(v.server_time), static_cast<uint32_t>(k.seq));
      }
      return verdict == GroupSeqWindow::Verdict::kDuplicate;
    }
  }
  // Not marked: only the store knows whether it arrived before.
  bool stored = store_check_ && store_check_(k);
  // Another thread may have marked the seq or removed the window meanwhile. If two checks of one
  // unmarked seq in the window both asked the store, the first `Mark` returns true and the second
  // false, making the second a duplicate. A removed window is not created again, and the store's
  // answer stands.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = group_windows_.find(k.sid);
  bool first = it == group_windows_.end() || it->second.Mark(k.seq);
  bool dup = stored || !first;
  if (dup) {
    IMLOG_TO_FILE(kLogWarn,
                  "dup group msg: is_self=%d, rand=%u, client_time=%u, server_time=%u, seq=%u", 0,
                  static_cast<uint32_t>(k.rand), static_cast<uint32_t>(v.client_time),
                  static_cast<uint32_t>(v.server_time), static_cast<uint32_t>(k.seq));
  }
  return dup;
}

// `msg` must not be null; `CheckDupMsg` has made sure of that before it calls this.
bool MsgDupCache::CheckOnlineGroupDupMsg(const MsgPtr& msg) {
  MsgDupKey k = MsgDupKey::From(*msg);
  std::lock_guard<std::mutex> lock(mu_);
  IMLOG(kLogDebug, "CheckOnlineGroupDup: is_self=%d, seq=%u, rand=%u, sid=%s, type=%d, time=%u",
        k.is_self ? 1 : 0, static_cast<uint32_t>(k.seq), static_cast<uint32_t>(k.rand),
        k.sid.c_str(), k.type, static_cast<uint32_t>(k.time));
  DupKeySet& set = k.is_self ? online_group_self_ : online_group_other_;
  bool present = set.Insert(k);
  // The key is not put back after a trim, so one with an old time can be forgotten at once.
  set.Trim();
  if (present) IMLOG_TO_FILE(kLogWarn, "dup msg key: %s", k.ToString().c_str());
  return present;
}

bool MsgDupCache::CheckC2CSelfDupMsg(const MsgPtr& msg) {
  MsgDupKey k = MsgDupKey::From(*msg);
  std::lock_guard<std::mutex> lock(mu_);
  IMLOG(kLogDebug, "CheckC2CSelfDup: is_self=%d, seq=%u, rand=%u, sid=%s, type=%d, time=%u",
        k.is_self ? 1 : 0, static_cast<uint32_t>(k.seq), static_cast<uint32_t>(k.rand),
        k.sid.c_str(), k.type, static_cast<uint32_t>(k.time));
  bool present = c2c_self_.Insert(k);
  if (present) IMLOG_TO_FILE(kLogWarn, "dup msg key: %s", k.ToString().c_str());
  // As for own group messages, the new key has to outlive the trim that it caused.
  if (c2c_self_.Trim()) c2c_self_.Insert(k);
  return present;
}

bool MsgDupCache::CheckC2COtherDupMsg(const MsgPtr& msg) {
  MsgDupKey k = MsgDupKey::From(*msg);
  std::lock_guard<std::mutex> lock(mu_);
  IMLOG(kLogDebug, "CheckC2COtherDup: is_self=%d, seq=%u, rand=%u, sid=%s, type=%d, time=%u",
        k.is_self ? 1 : 0, static_cast<uint32_t>(k.seq), static_cast<uint32_t>(k.rand),
        k.sid.c_str(), k.type, static_cast<uint32_t>(k.time));
  bool present = c2c_other_.Insert(k);
  if (present) IMLOG_TO_FILE(kLogWarn, "dup msg key: %s", k.ToString().c_str());
  c2c_other_.Trim();
  return present;
}

// The next message of the group starts an empty window. The user's own group keys stay in their
// set.
void MsgDupCache::RemoveGrpCache(const std::string& group_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = group_windows_.find(group_id);
  if (it == group_windows_.end()) return;
  IMLOG(kLogDebug, "remove grp dup cache: %s", group_id.c_str());
  group_windows_.erase(it);
}

void MsgDupCache::AddRecent(const RecentMsgKey& r) {
  MsgDupKey k;
  k.type = r.type;
  k.sid = r.sid;
  k.status = static_cast<uint32_t>(r.status);
  k.seq = r.seq;
  // Passing through 32 bits keeps a negative time from being sign-extended into a huge 64-bit
  // value.
  k.time = static_cast<uint64_t>(static_cast<uint32_t>(r.time));
  k.rand = r.rand;
  k.is_self = r.is_self;
  std::lock_guard<std::mutex> lock(mu_);
  // The same split as for C2C messages in `CheckDupMsg`, so a preloaded key is found when its
  // message arrives again.
  if (k.is_self && k.type != kDupSystemType) {
    c2c_self_.Insert(k);
  } else {
    c2c_other_.Insert(k);
  }
}

size_t MsgDupCache::C2CReceivedSizeForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return c2c_other_.size();
}

size_t MsgDupCache::C2COwnSizeForTesting() {
  std::lock_guard<std::mutex> lock(mu_);
  return c2c_self_.size();
}

}  // namespace imcore
