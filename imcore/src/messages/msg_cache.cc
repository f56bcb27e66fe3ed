/*
 * Keeps a conversation's recent messages in a map sorted newest first and treats near-identical
 * own messages as one. KeyOf builds a sort key from a message's current fields, and FindSame uses
 * it to locate the entry that AddMsg, ReplaceMsg, DeleteMsg and RemoveMsg act on; UpdateCache
 * searches by rand and client time instead. KeyOf and FindSame run with mu_ held and take the
 * message node's lock inside. After Close the map stays empty until Open, so lookups find nothing.
 */
#include "imcore/src/messages/msg_cache.h"

#include <tuple>

#include "imcore/src/ctx.h"
#include "imcore/src/messages/msg.h"
#include "imcore/src/messages/msg_builder.h"
#include "proto/imcore/msg_common.pb.h"

namespace imcore {
namespace {

constexpr int32_t kGroupSession = 2;
constexpr int32_t kStatusSent = 2;

struct MsgCacheFields {
  uint64_t seq, time, rand, client_time, server_time;
  bool is_self;
  int32_t status;
};

// Copies the fields under one hold of the node's lock, so they belong to one state of the record.
// Callers can then compare two messages without holding two node locks at once, even when both
// handles name the same node.
MsgCacheFields ReadCacheFields(const MsgPtr& m) {
  std::lock_guard<std::mutex> lock(m->mutex());
  const pb::Msg& r = m->record();
  return {r.seq(),
          static_cast<uint64_t>(m->MsgTime()),
          r.rand(),
          static_cast<uint64_t>(r.client_time()),
          static_cast<uint64_t>(r.server_time()),
          r.is_self(),
          r.status()};
}

std::string MsgCacheWireBytes(const std::string& identifier, const MsgNode& node) {
  WireMsg wire;
  MsgBuilder::ConvertMsg2PBMsg(identifier, node, &wire, false, 0, 0);
  return wire.SerializeAsString();
}

}  // namespace

bool GroupMsgLess::operator()(const MsgPtr& a, const MsgPtr& b) const {
  MsgCacheFields x = ReadCacheFields(a), y = ReadCacheFields(b);
  return std::tie(x.seq, x.time, x.rand) > std::tie(y.seq, y.time, y.rand);
}

bool C2CMsgLess::operator()(const MsgPtr& a, const MsgPtr& b) const {
  MsgCacheFields x = ReadCacheFields(a), y = ReadCacheFields(b);
  return std::tie(x.time, x.rand, x.seq) > std::tie(y.time, y.rand, y.seq);
}

bool C2CMsgLess::Same(const MsgPtr& a, const MsgPtr& b) {
  MsgCacheFields x = ReadCacheFields(a), y = ReadCacheFields(b);
  if (x.time == y.time && x.rand == y.rand && x.seq == y.seq) return true;
  if (!x.is_self || !y.is_self || x.rand != y.rand || x.seq != y.seq) return false;
  // The unsigned subtraction wraps when x is earlier, and the cast makes it negative again: 95
  // against 100 gives -5, inside the window. A difference of exactly 10 still matches, 11 does
  // not.
  int64_t diff = static_cast<int64_t>(x.time - y.time);
  return diff <= kSameWindowS && diff >= -kSameWindowS;
}

bool MsgCache::KeyDesc::operator()(const Key& x, const Key& y) const {
  return std::tie(x.a, x.b, x.c) > std::tie(y.a, y.b, y.c);
}

MsgCache::MsgCache(std::string identifier, int32_t session_type)
    : session_type_(session_type), identifier_(std::move(identifier)) {}

// Reads the live fields, so the result can differ from the key an entry was stored under once its
// message has changed.
MsgCache::Key MsgCache::KeyOf(const MsgPtr& msg) const {
  MsgCacheFields f = ReadCacheFields(msg);
  if (session_type_ == kGroupSession) return {f.seq, f.time, f.rand};
  return {f.time, f.rand, f.seq};
}

MsgCache::Entries::iterator MsgCache::FindSame(const MsgPtr& msg, const Key& key) {
  auto exact = entries_.find(key);
  if (exact != entries_.end() || session_type_ == kGroupSession) return exact;
  if (!ReadCacheFields(msg).is_self) return entries_.end();
  // Own copies within the window: the entries from time + 10 down to time - 10.
  Key from{key.a + C2CMsgLess::kSameWindowS, UINT64_MAX, UINT64_MAX};
  // In this descending map, lower_bound lands on the first entry at most 10 seconds newer. For
  // time 100 the walk starts at 110 or below and stops at 89, where 100 - 89 = 11. Newer entries
  // give a negative difference and do not stop it.
  for (auto it = entries_.lower_bound(from); it != entries_.end(); ++it) {
    if (static_cast<int64_t>(key.a - it->first.a) > C2CMsgLess::kSameWindowS) break;
    if (C2CMsgLess::Same(it->second, msg)) return it;
  }
  return entries_.end();
}

bool MsgCache::AddMsg(const MsgPtr& msg) {
  if (!msg) return false;
  MsgCacheFields f = ReadCacheFields(msg);
  IMLOG(kLogDebug, "AddMsg to cache: rand=%u, status=%u server_time=%u seq=%u",
        static_cast<uint32_t>(f.rand), static_cast<uint32_t>(f.status),
        static_cast<uint32_t>(f.server_time), static_cast<uint32_t>(f.seq));
  std::lock_guard<std::mutex> lock(mu_);
  // Checked under the same lock hold as the insert, so Close cannot come in between and leave an
  // entry in a closed cache.
  if (!open_) {
    IMLOG(kLogDebug, "AddMsg to cache: the conversation is not cached, message not kept");
    return false;
  }
  Key key = KeyOf(msg);
  const bool group = session_type_ == kGroupSession;
  if (FindSame(msg, key) != entries_.end()) {
    IMLOG(kLogDebug,
          group ? "insert into grp_msg has exist: client_time=%llu, server_time=%llu, seq=%llu, "
                  "rand=%llu"
                : "insert into c2c_msgs has exist: client_time=%llu, server_time=%llu, seq=%llu, "
                  "rand=%llu",
          static_cast<unsigned long long>(f.client_time),
          static_cast<unsigned long long>(f.server_time), static_cast<unsigned long long>(f.seq),
          static_cast<unsigned long long>(f.rand));
    return false;
  }
  // A full cache briefly holds 21 entries here; the loop below drops the last one, which is the
  // oldest and may be the message just added.
  entries_.emplace(key, msg);
  if (!group) {
    IMLOG(kLogDebug,
          "insert into c2c_msgs: client_time=%llu, server_time=%llu, seq=%llu, rand=%llu",
          static_cast<unsigned long long>(f.client_time),
          static_cast<unsigned long long>(f.server_time), static_cast<unsigned long long>(f.seq),
          static_cast<unsigned long long>(f.rand));
  }
  while (entries_.size() > kCapacity) entries_.erase(std::prev(entries_.end()));
  return true;
}

void MsgCache::UpdateCache(const MsgPtr& msg, uint64_t seq, uint64_t server_time) {
  if (!msg) return;
  MsgCacheFields f = ReadCacheFields(msg);
  IMLOG(kLogDebug, "AddMsg to cache: rand=%u, status=%u server_time=%u seq=%u",
        static_cast<uint32_t>(f.rand), static_cast<uint32_t>(f.status),
        static_cast<uint32_t>(f.server_time), static_cast<uint32_t>(f.seq));
  if (!f.is_self || f.status != kStatusSent) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto found = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    MsgCacheFields e = ReadCacheFields(it->second);
    // Seq and server time are what this call changes, so the entry is recognised by rand and
    // client time. It may hold a different node than msg.
    if (e.rand == f.rand && e.client_time == f.client_time) {
      found = it;
      break;
    }
  }
  // Holds the node's lock only for the two writes, because KeyOf takes the same non-recursive
  // mutex right afterwards.
  auto set_fields = [&] {
    std::lock_guard<std::mutex> node_lock(msg->mutex());
    msg->record().set_server_time(static_cast<int64_t>(server_time));
    msg->record().set_seq(seq);
  };
  if (found != entries_.end()) {
    MsgCacheFields e = ReadCacheFields(found->second);
    if (session_type_ == kGroupSession) {
      IMLOG(kLogInfo, "Update GRP Cache: erase seq: %llu|rand: %llu",
            static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.rand));
    } else {
      IMLOG(kLogInfo, "Update C2C Cache: client_time=%llu, server_time=%llu, seq=%llu, rand=%llu",
            static_cast<unsigned long long>(e.client_time),
            static_cast<unsigned long long>(server_time), static_cast<unsigned long long>(e.seq),
            static_cast<unsigned long long>(e.rand));
    }
    // The old entry goes out first, and the new key is built only after the fields are set. A
    // group message stored at seq 5 that gets seq 9 thus moves ahead of one at seq 8.
    entries_.erase(found);
    set_fields();
    bool inserted = entries_.emplace(KeyOf(msg), msg).second;
    if (session_type_ != kGroupSession)
      IMLOG(kLogDebug, "insert to c2c_msgs: %d", inserted ? 1 : 0);
  }
  // Runs without a matching entry too, so a message that is not cached still gets its seq and
  // server time.
  set_fields();
  SessionPtr session = Msg(msg).GetSession();
  IMLOG(kLogDebug, "Update to cache: sess=%s rand=%u, status=%u server_time=%u seq=%u",
        session ? session->sid().c_str() : "", static_cast<uint32_t>(f.rand),
        static_cast<uint32_t>(f.status), static_cast<uint32_t>(server_time),
        static_cast<uint32_t>(seq));
}

bool MsgCache::ReplaceMsg(const MsgPtr& msg) {
  if (!msg) return false;
  MsgCacheFields f = ReadCacheFields(msg);
  if (!f.is_self || f.status != kStatusSent) return false;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = FindSame(msg, KeyOf(msg));
  if (it == entries_.end()) return false;
  if (it->second == msg ||
      MsgCacheWireBytes(identifier_, *it->second) == MsgCacheWireBytes(identifier_, *msg)) {
    return false;
  }
  IMLOG(kLogDebug,
        session_type_ == kGroupSession
            ? "ReplaceMsg grp to cache: rand=%u, status=%u server_time=%u seq=%u"
            : "ReplaceMsg c2c to cache: rand=%u, status=%u server_time=%u seq=%u",
        static_cast<uint32_t>(f.rand), static_cast<uint32_t>(f.status),
        static_cast<uint32_t>(f.server_time), static_cast<uint32_t>(f.seq));
  // A C2C match may sit under another time, say 100 while msg has 103, so the entry is re-keyed
  // rather than its value overwritten.
  entries_.erase(it);
  entries_.emplace(KeyOf(msg), msg);
  // A replaced copy of either kind is reported, so the caller saves it.
  return true;
}

void MsgCache::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
}

void MsgCache::Close() {
  Entries gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With the flag and the map changed in one lock hold, a concurrent AddMsg either lands before
    // and is swept out, or comes after and is refused.
    open_ = false;
    gone.swap(entries_);
  }
  // Released outside the lock: a message may hold the last reference to its conversation.
}

bool MsgCache::IsOpen() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

void MsgCache::DeleteMsg(const MsgPtr& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool group = session_type_ == kGroupSession;
  IMLOG(kLogDebug, "MsgCache: delete msgs: grp_msgs_size=%d c2c_msgs_size=%d",
        group ? static_cast<int>(entries_.size()) : 0,
        group ? 0 : static_cast<int>(entries_.size()));
  if (!msg) {
    entries_.clear();
    return;
  }
  auto same = FindSame(msg, KeyOf(msg));
  // Without a matching entry the cut falls at the first one that is not newer. With group seqs 9,
  // 7 and 5, deleting 6 drops 5 and keeps 9 and 7.
  auto from = same != entries_.end() ? same : entries_.lower_bound(KeyOf(msg));
  entries_.erase(from, entries_.end());
}

void MsgCache::RemoveMsg(const MsgPtr& msg) {
  if (!msg) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = FindSame(msg, KeyOf(msg));
  if (it != entries_.end()) entries_.erase(it);
}

std::vector<MsgPtr> MsgCache::GetMsgs(uint64_t count, const MsgPtr& after) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<MsgPtr> out;
  // upper_bound skips the key itself, and `after` need not be cached: with group seqs 9, 7 and 5,
  // passing 7 or 6 starts the result at 5.
  auto it = after ? entries_.upper_bound(KeyOf(after)) : entries_.begin();
  for (; it != entries_.end() && out.size() < count; ++it) out.push_back(it->second);
  return out;
}

size_t MsgCache::Size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace imcore
