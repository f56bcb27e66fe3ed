#pragma once
// A conversation of the messaging core: its record (`pb::Session`), the identifier of the user
// who owns it, and the operations the SDK's conversation object calls on it. Shared through
// `SessionPtr` (user_parts.h). The generated record class is final, so the node holds it rather
// than deriving from it.
//
// The message side supplies the node that serves the operations (sending, history, read
// reports, local store, drafts); this base node holds only the record and answers every
// operation as a conversation that cannot serve: callbacks get `Fail` (6004), readers the empty
// results. `Session` below gives the results of an empty handle, so callers never test it.
//
// Each node also owns its conversation's message cache (`MsgCache`, the newest 20 messages) and
// the steps by which the message manager and the send path put messages into it. A cached
// message shares its conversation, so node and cache keep each other alive until the cache is
// emptied; hence only the node the user's session cache holds keeps messages: its message cache
// is open while the session cache holds it and closed (emptied, taking nothing) otherwise, and a
// message for another node of the same conversation goes into the cached one (msg_cache.h).
//
// Thread safety: any thread. `mutex()` guards the record: the steps below and
// `SessionCache::Modify` take it around every change, `Snapshot` reads under it; code that
// holds a node outside the cache reads through `Snapshot`. Lock order: session cache, node,
// message cache, message node. Operations are called on the caller's thread and move queued
// work to the owner's "Task" queue; their callbacks are answered on the main thread, or on the
// calling thread for failures found before anything is queued.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/messages/msg_cache.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

class ISendMsg;
class IGetMsgs;
class IDeleteLocalMsg;
class ISetReadMsg;

// Names one message of a conversation.
struct MsgLocator {
  int64_t time = 0;
  uint64_t seq = 0;
  uint64_t rand = 0;
  bool is_self = false;
};

// The unsent elements and user data of a conversation, with the time (seconds) of the last edit.
struct Draft {
  std::vector<pb::Msg::Elem> elems;
  std::string user_define;
  uint64_t uint64_edit_time = 0;

  bool HasContent() const { return !elems.empty() || !user_define.empty(); }
};

class SessionNode : public std::enable_shared_from_this<SessionNode> {
 public:
  SessionNode(std::string identifier, const pb::Session& record)
      : record_(record),
        msg_cache_(std::make_unique<MsgCache>(identifier, record.type())),
        identifier_(std::move(identifier)) {}
  // A conversation with only its kind and id set.
  static SessionPtr Make(const std::string& identifier, int32_t type, const std::string& sid);
  virtual ~SessionNode() = default;

  pb::Session& record() { return record_; }
  const pb::Session& record() const { return record_; }
  int32_t type() const { return record_.type(); }
  const std::string& sid() const { return record_.sid(); }
  // The user this conversation belongs to.
  const std::string& identifier() const { return identifier_; }
  std::mutex& mutex() const { return mu_; }
  // A copy of the record, read under the node's lock.
  pb::Session Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return record_;
  }
  // Runs `change` on the record under the node's lock.
  void Modify(const std::function<void(pb::Session&)>& change) {
    std::lock_guard<std::mutex> lock(mu_);
    change(record_);
  }
  MsgCache& msg_cache() { return *msg_cache_; }

  // Message steps (caller's thread). `AddMsg`: the message enters the cache; when it entered,
  // a one-to-one or system conversation counts it unread unless it is read, own, sent by this
  // device (`self_sent`) or removed (status 4); the active time rises to the message's time.
  void AddMsg(const MsgPtr& msg, bool self_sent);
  bool CacheMsg(const MsgPtr& msg);
  // The cache replaced a changed own copy; the manager then saves it. True when replaced.
  bool ReplaceMsg(const MsgPtr& msg);
  // Out of the cache and the store.
  void DeleteMsg(const MsgPtr& msg);
  // An own sent message's server seq and time: re-keyed in the cache, rewritten in the store.
  void UpdateMsgSeq(const MsgPtr& msg, uint64_t seq, uint64_t server_time);
  std::vector<MsgPtr> GetCachedMsgs(uint64_t count, const MsgPtr& anchor);
  // The time the conversation sorts by: its active time, or its draft's edit time when later.
  int64_t SortTime() const;

  // Sending: the callback is answered once. `value` of the online form goes into the outgoing
  // message's extra information.
  virtual void SendMsg(const MsgPtr& msg, ISendMsg* cb);
  virtual void SendOnlineMsg(const MsgPtr& msg, ISendMsg* cb, int32_t value);
  virtual void SendRedPacketMsg(const MsgPtr& msg, ISendMsg* cb);
  virtual void SendLikeMsg(const MsgPtr& msg, ISendMsg* cb);
  // History from `last` (none: from the newest); up to `count` messages.
  virtual void GetMsgs(int32_t count, const MsgPtr& last, IGetMsgs* cb);
  virtual void GetMsgsForward(int32_t count, const MsgPtr& last, IGetMsgs* cb);
  virtual void GetLocalMsgs(int32_t count, const MsgPtr& last, IGetMsgs* cb);
  virtual void FindMsgs(const std::vector<MsgLocator>& locators, IGetMsgs* cb);
  // Local store; 0 or an error code.
  virtual int32_t SaveMsg(const MsgPtr& msg, const std::string& sender, bool read);
  virtual int32_t ImportMsgs(const std::vector<MsgPtr>& msgs);
  // `msg` empty: every local message. `cb` may be null.
  virtual int32_t DeleteLocalMsg(const MsgPtr& msg, IDeleteLocalMsg* cb);
  // Marks read up to `msg` (empty: the whole conversation). `cb` may be null.
  virtual void ReportReaded(const MsgPtr& msg, ISetReadMsg* cb);
  virtual uint32_t msg_unread();
  // The newest cached messages, at most 20, none removed (status 4), cut to `count`.
  virtual std::vector<MsgPtr> GetLastMsgs(uint32_t count);
  virtual void SetDraft(const Draft& draft);
  virtual bool HasDraft();
  virtual Draft GetDraft();

 private:
  // The store step of a local save or import: 6004 without a conversation link; a group
  // message takes the group's latest seq (an imported one 0).
  int32_t StoreLocalMsg(const MsgPtr& msg, bool imported);

  mutable std::mutex mu_;
  pb::Session record_;  // guarded by mu_ (see the header comment)
  std::unique_ptr<MsgCache> msg_cache_;
  std::string identifier_;
};

// The operations on a handle, with the results of an empty one (no user, no message manager).
class Session {
 public:
  static constexpr const char* kNullSid = "(NULL_SID)";
  static constexpr const char* kNullName = "(NULL_NAME)";

  static void SendMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb);
  static void SendOnlineMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb, int32_t value);
  static void SendRedPacketMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb);
  static void SendLikeMsg(const SessionPtr& s, const MsgPtr& msg, ISendMsg* cb);
  static void GetMsgs(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb);
  static void GetMsgsForward(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb);
  static void GetLocalMsgs(const SessionPtr& s, int32_t count, const MsgPtr& last, IGetMsgs* cb);
  static void FindMsgs(const SessionPtr& s, const std::vector<MsgLocator>& locators, IGetMsgs* cb);
  static int32_t SaveMsg(const SessionPtr& s, const MsgPtr& msg, const std::string& sender,
                         bool read);
  static int32_t ImportMsgs(const SessionPtr& s, const std::vector<MsgPtr>& msgs);
  static int32_t DeleteLocalMsg(const SessionPtr& s, const MsgPtr& msg, IDeleteLocalMsg* cb);
  static void ReportReaded(const SessionPtr& s, const MsgPtr& msg, ISetReadMsg* cb);
  static uint32_t msg_unread(const SessionPtr& s);
  static std::vector<MsgPtr> GetLastMsgs(const SessionPtr& s, uint32_t count);
  static void SetDraft(const SessionPtr& s, const Draft& draft);
  static bool HasDraft(const SessionPtr& s);
  static Draft GetDraft(const SessionPtr& s);
  // 1 one-to-one, 2 group, 3 system; 0 when empty.
  static int32_t GetType(const SessionPtr& s);
  static std::string GetSid(const SessionPtr& s);
  static std::string GetIdentifier(const SessionPtr& s);
  static bool IsValid(const SessionPtr& s) { return s != nullptr; }
  static std::string GetName(const SessionPtr& s);
  static std::string GetExtraText(const SessionPtr& s);
  static int64_t GetActiveTime(const SessionPtr& s);
  static std::string GetSelfIdentifier(const SessionPtr& s) { return GetIdentifier(s); }
};

}  // namespace imcore
