#pragma once
// A message of the messaging core: its local record (`pb::Msg`), the conversation it belongs to
// and the identifier of the user who owns it. Shared through `MsgPtr` (user_parts.h); `Msg` is
// the cheap handle the client layer holds. The generated record class is final, so the node
// holds it rather than deriving from it.
//
// Identity of a new outgoing message (`MsgNode()`):
//   counter part = low 16 bits of the process-wide message counter after an atomic increment
//   random part  = low 16 bits of a non-zero draw from the random device; when the device fails,
//                  low 16 bits of (core time + rand())
//   seq = counter part, rand = counter part << 16 | random part, client_time = core time,
//   status 1, is_self, priority 2, msg_option 1, flag 0, server_time 0.
//
// Thread safety: a shared node is read and changed on several threads at once: the send path
// and the upload rewrite the status, identity, times, sender and the elements' URLs on the
// "Task" queue, the store and the wire conversion copy the whole record on their queues, and
// the client reads and sets it on the main loop. So every reader and writer of a shared node's
// record, conversation and owner takes `mutex()` (`Msg`'s readers and setters do); a node no
// other thread holds yet (just built from the store or the wire) is filled without it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/messages/session.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace imcore {

struct Elem;
class FriendProfile;
struct NewGroupMemberInfo;

// The offline push settings of a message as the client sets and reads them.
struct OfflinePushInfo {
  std::string desc;
  std::string ext;
  uint32_t push_flag = 0;
  std::string apns_sound;
  uint32_t apns_ignore_badge = 0;
  std::string android_title;
  std::string android_sound;
  uint32_t android_notify_mode = 0;
  bool is_set = false;
};

class MsgNode {
 public:
  // A new outgoing message (identity above), not attached to a conversation.
  MsgNode();
  // A copy of `record` in `session`; the owner is the session's (empty without one).
  MsgNode(const pb::Msg& record, SessionPtr session) : record_(record) { SetSession(session); }
  MsgNode(const MsgNode& other)
      : record_(other.record_),
        session_(other.session_),
        identifier_(other.identifier_),
        join_history_(other.join_history_) {}

  pb::Msg& record() { return record_; }
  const pb::Msg& record() const { return record_; }
  const SessionPtr& session() const { return session_; }
  // An empty handle detaches the node and keeps the owner.
  void SetSession(SessionPtr session) {
    if (session) identifier_ = session->identifier();
    session_ = std::move(session);
  }
  const std::string& identifier() const { return identifier_; }

  // The message's time: the server's, or the client's while the server has not given one.
  int64_t MsgTime() const {
    return record_.server_time() != 0 ? record_.server_time() : record_.client_time();
  }

  // The message is of its group's history as the user's first join of the group in this login
  // found it: it came in the first answer of the group's long polling that was handed on (the
  // poll with cursor 0, whenever the answer arrives), or a later join's polling handed it over
  // again (its group seq at most that answer's newest). The group's past for whoever joined;
  // what was said after that join (also while the group was quit and joined again) is not.
  // Set by the merge before the node is shared, never stored (a node read back from the store
  // has it clear).
  bool join_history() const { return join_history_; }
  void SetJoinHistory() { join_history_ = true; }

  // Guards the fields the send path rewrites (see the header comment).
  std::mutex& mutex() const { return mu_; }

  // The source of the random half of a new identity; it may throw std::system_error, as the
  // device does when it cannot be read. An empty function restores the device.
  using RandomSource = std::function<uint32_t()>;
  static void SetRandomSourceForTesting(RandomSource source);

 private:
  pb::Msg record_;
  SessionPtr session_;
  std::string identifier_;
  bool join_history_ = false;
  mutable std::mutex mu_;
};

// The handle over a shared node; an empty handle is valid and its readers answer the defaults
// (status 1, priority 2, id "0", empty texts, zeros).
class Msg {
 public:
  Msg() = default;
  explicit Msg(MsgPtr node) : msg_(std::move(node)) {}

  static Msg NewMsg();

  const MsgPtr& GetNode() const { return msg_; }
  // The node's record; null for an empty handle.
  pb::Msg* GetPBMsg() const { return msg_ ? &msg_->record() : nullptr; }
  SessionPtr GetSession() const;
  std::string GetSender() const;
  int32_t GetStatus() const;
  bool IsSelf() const;
  uint64_t GetSeq() const;
  uint64_t GetRand() const;
  int64_t GetTime() const;
  uint64_t GetFlag() const;
  bool HasGap() const;  // false for an empty handle
  bool IsJoinHistory() const { return msg_ && msg_->join_history(); }
  std::string GetMsgId() const;
  // (time or group seq) << 32 | rand; 0, logging "invalid session!", without a known session.
  uint64_t uniqueid() const;
  uint64_t GetElemCount() const;
  // 0 when the index is past the end.
  int32_t GetElemType(uint64_t index) const;
  // Appends the element as the message builder records it (a type the client may not send
  // keeps only its type). Needs a node.
  void AddElem(const Elem& elem);
  // The element read back for the owner; an empty element past the end or without a node.
  Elem GetElem(uint64_t index) const;
  int32_t GetCustomInt() const;
  std::string GetCustomData() const;
  int32_t GetPriority() const;

  // Message operations. Those that need the owner's managers find them through the
  // conversation's owner; without a conversation they log and answer the default given.
  // Read by the owner: the group's read seq or the conversation's read time when known, else
  // the record's flag (true without a conversation).
  bool is_read() const;
  // Read by the peer: true outside one-to-one conversations; else by the receipt time.
  bool is_peer_read() const;
  // Queues the write of the message (false without a conversation).
  bool StoreMsg() const;
  // Marks the message removed (status 4) and stores it; an unread one-to-one message lowers
  // its conversation's unread count first.
  bool remove();
  // Out of the conversation's cache and the store.
  bool DeleteFromStorage();
  // Each changes the record (also without a conversation) and stores the message.
  bool SetCustomInt(int32_t value);
  bool SetCustomData(const std::string& value);
  bool SetPriority(int32_t value);
  // The conversation's receive option (0 without one).
  uint32_t GetRecvFlag() const;
  bool SetOfflinePushInfo(const OfflinePushInfo& info);
  OfflinePushInfo GetOfflinePushInfo() const;
  FriendProfile GetSenderProfile() const;
  NewGroupMemberInfo GetSenderGroupMemberProfile() const;
  bool SetBusinessCmd(const std::vector<std::string>& cmds);
  // Takes the other's elements (after its own), priority, option and push settings; flag 8.
  bool CopyFrom(const Msg& other);
  // Status 5; `SetTime` and `SetSender` then change an imported message only.
  bool ConvertToImportedMsg();
  bool SetTime(uint64_t time);
  bool SetSender(const std::string& sender);

  bool operator==(const Msg& other) const { return msg_ == other.msg_; }
  explicit operator bool() const { return msg_ != nullptr; }

 private:
  MsgPtr msg_;
};

// The key of a recent non-group message, kept against duplicates at login.
struct RecentMsgKey {
  int32_t type = 0;
  std::string sid;
  int32_t status = 0;
  uint64_t seq = 0;
  int32_t time = 0;  // seconds
  uint64_t rand = 0;
  bool is_self = false;
};

}  // namespace imcore
