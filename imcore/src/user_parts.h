#pragma once
// The neighbours a user object owns, reached through small interfaces that hold exactly what
// the user object and the core frame call on them. Each subsystem makes its class implement
// its interface and registers a factory once at start-up; tests register fakes. A part without
// a factory is absent: the user object then answers the "not ready" result of each operation
// (with no message-manager factory `InitUser` answers false, as when the store cannot open).
//
// Thread safety: register before the first user logs in; `Get` from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/tasks/user_job.h"

namespace morvane::im::im_service::msg_common {
class Msg;
}
namespace openfalmo {
class VideoUploadParam;
class ITransCallback;
}  // namespace openfalmo

namespace imcore {

namespace pb {
class Msg;
class Session;
}  // namespace pb

// The wire message as pushed and synced.
using WireMsg = morvane::im::im_service::msg_common::Msg;

class MsgStore;
class SessionNode;
class MsgNode;
class IInit;
class IGroupAssistantCallback;
class IFriendshipProxyListener;
class IFriendshipCallback;
class IBatchOprCallback;
class ISetReadMsg;
struct GroupTipsElem;
struct SdkReportItem;
struct DeviceId;
struct ApplyDownloadFileReq;
class VixUser;

class IMCoreTask;
struct GroupSeqEntry;  // msg_manager.h

class GroupSeqCache;  // msg_caches.h
class SessionCache;
class C2CReadTimeCache;
class C2CReceiptCache;

// Handles on subsystem 10's conversations and messages; empty = none.
using SessionPtr = std::shared_ptr<SessionNode>;
using MsgPtr = std::shared_ptr<MsgNode>;

class IMsgManager {
 public:
  using Fail = std::function<void(int32_t, const std::string&)>;
  virtual ~IMsgManager() = default;
  // False when the store cannot be opened; else later `on_ready` (the manager is then ready)
  // or `on_failure`.
  virtual bool Init(bool no_storage, std::function<void()> on_ready, Fail on_failure) = 0;
  virtual bool IsStorageEnabled() = 0;  // the ready flag
  virtual bool PostTask(UserJob job) = 0;
  virtual bool PostIOTask(UserJob job) = 0;
  // The user's logout or the end, before the queues go: runs the answer jobs queued now (the
  // resumptions that carry a server's reply) and what they leave on the queues, and the job
  // running now, waiting for no network and until `deadline` on the core's clock at most. Any
  // thread but the queues' own workers. Answers how many answer jobs ran, and whether none is
  // left (`FinishQueuedAnswers`).
  virtual TaskQueue::Finished FinishAnswers(platform::Clock::TimePoint deadline) {
    (void)deadline;
    return {};
  }
  virtual void SetIdentifier(const std::string& identifier) = 0;
  virtual void ClearSyncCookie() = 0;
  // (session id, session type) of the cached conversations.
  virtual std::vector<std::pair<std::string, int32_t>> GetSessions() = 0;
  virtual SessionPtr GetSessionByIndex(uint32_t index) = 0;
  virtual uint32_t GetSessionCount() = 0;
  virtual SessionPtr GetSession(int32_t type, const std::string& sid) = 0;
  // A new conversation of this user, not added to the cache.
  virtual SessionPtr NewSession(int32_t type, const std::string& sid) = 0;
  virtual bool DeleteSession(int32_t type, const std::string& sid, bool with_msgs) = 0;
  virtual bool DeleteLocalMsgs(int32_t type, const std::string& sid, std::function<void()> done,
                               Fail fail) = 0;
  virtual bool DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) = 0;
  virtual void AddMsgStatItem(int32_t kind, int32_t value) = 0;
  virtual std::shared_ptr<MsgStore> GetMsgStore() = 0;

  // Push intake; each moves its work to the manager's queues. No result. A group message with
  // `join_history` set is of the group's history as the user's first join of it in this login
  // found it (see `MsgNode::join_history`).
  virtual void OnPushC2CNotify(const WireMsg& msg) {}
  virtual void OnPushNotify(const WireMsg& msg, bool join_history) {}
  virtual void OnPushSelfSyncNotify(const WireMsg& msg) {}
  virtual void StartOnlineMsgTask(const WireMsg& msg) {}
  // Post the write of a group's latest / read sequence to the "IO" queue.
  virtual void StoreGroupMsgLatestSeq(const std::string& group_id, uint32_t seq) {}
  virtual void StoreGroupMsgReadedSeq(const std::string& group_id, uint32_t seq) {}
  // Long polling of a large group's messages under the key the join gave; its end.
  virtual void JoinLongPollingGroup(const std::string& group_id, const std::string& key) {}
  virtual void QuitLongPollingGroup(const std::string& group_id) {}
  virtual bool IsLongPollingGroup(const std::string& group_id) { return false; }
  // Where the group's join history ends, for an answer of its polling about to be handed on
  // (see `LongPollingMgr::TakeJoinHistory`); the default marks nothing.
  virtual LongPollingMgr::JoinHistory TakeJoinHistory(const std::string& group_id,
                                                      uint32_t answer_newest, bool from_start) {
    return {};
  }
  // Forgets the group in the duplicate-check and sequence caches.
  virtual void RemoveGrpCache(const std::string& group_id) {}
  // Removes the conversation from the cache and the store, keeping its messages.
  virtual void DeleteLocalSession(int32_t type, const std::string& sid) {}
  // The manager's caches; the defaults are process-wide empty ones.
  virtual GroupSeqCache& GetGroupSeqCache();
  virtual SessionCache& GetSessionCache();
  virtual C2CReadTimeCache& GetC2CReadedTimeCache();
  virtual C2CReceiptCache& GetC2CReceiptTimeCache();
  // Single-message store jobs on the "IO" queue (conversation steps, message operations):
  // 0 / true when queued, -1 / false without a manager that can queue them.
  virtual int32_t SaveMsg(const MsgPtr& msg) { return -1; }
  virtual int32_t DeleteOneMsg(const MsgPtr& msg) { return -1; }
  virtual void UpdateSeq(const MsgPtr& msg, uint64_t old_seq) {}
  virtual bool StoreMsg(const MsgPtr& msg) { return false; }
  virtual void UpdateUnreadNum(const SessionPtr& session) {}
  // Conversation writes behind drafts and local deletion; false without a ready manager.
  virtual bool SaveSession(const SessionPtr& session) { return false; }
  virtual bool DeleteLocalMsgs(int32_t type, const std::string& sid, const MsgPtr& bound,
                               std::function<void()> done, Fail fail) {
    return false;
  }
  // Read positions: the user read the conversation up to `msg` (`cb` may be null); another
  // device read up to `position` (group seq or one-to-one time); the peer read up to `ts`.
  // False when nothing was taken and no callback will be answered.
  virtual bool ReportReaded(const MsgPtr& msg, ISetReadMsg* cb) { return false; }
  virtual bool ReportLocalReaded(const std::string& sid, int32_t type, uint32_t position,
                                 std::function<void()> succ, Fail err) {
    return false;
  }
  virtual bool ReportC2CReceipt(const std::string& sid, uint32_t ts, std::function<void()> succ,
                                Fail err) {
    return false;
  }
};

class IGroupManager {
 public:
  virtual ~IGroupManager() = default;
  // Reads the group's message sequences; false when nothing was started.
  virtual bool GetMsgSeq(const std::string& group_id, std::function<void()> on_success,
                         std::function<void(int32_t, const std::string&)> on_failure) {
    return false;
  }
};

class IGroupAssistant {
 public:
  virtual ~IGroupAssistant() = default;
  virtual void ApplySettings(bool enable, uint64_t member_flags,
                             const std::vector<std::string>& member_tags, uint64_t group_flags,
                             const std::vector<std::string>& group_tags) = 0;
  virtual void SetListener(std::shared_ptr<IGroupAssistantCallback> listener) = 0;
  virtual bool HasGroup(const std::string& group_id) = 0;
  virtual void OnGroupAdd(const std::string& group_id) = 0;
  // A group system notice of `type` about the group (received in the system conversation).
  virtual void OnGroupSystemNotice(const std::string& group_id, uint32_t type) {}
  // Whether the cache is switched on; the group flags and custom keys requests ask for.
  virtual bool IsEnabled() { return false; }
  virtual void GroupInfoRequest(uint64_t* flags, std::vector<std::string>* custom) {}
  // A group change pushed online (its tips record), applied to the cache.
  virtual void OnGroupTips(const std::string& group_id, const GroupTipsElem& tips) {}
};

class IFriendshipManager {
 public:
  virtual ~IFriendshipManager() = default;
  virtual void ClearFriendList() = 0;
  // Marks the friend list as changed on the server (a friendship or profile push arrived).
  virtual void SetFriendListChanged() {}
};

class IFriendshipProxy {
 public:
  virtual ~IFriendshipProxy() = default;
  virtual void ApplySettings(bool enable, uint64_t flags, const std::vector<std::string>& tags,
                             std::shared_ptr<IFriendshipProxyListener> listener) = 0;
  // Whether the cache is on; the profile fields and custom tags it keeps; its sync status.
  virtual bool IsEnabled() { return false; }
  virtual uint64_t GetProfileFlags() { return 0; }
  virtual std::vector<std::string> GetCustomTags() { return {}; }
  virtual int32_t GetStatus() { return 0; }
  // Loads the cache for `identifier` and answers `cb` (owned by the answer) exactly once.
  virtual void Init(const std::string& identifier, IFriendshipCallback* cb) = 0;
  // A synced or pushed message with a friend-change or profile-change element.
  virtual void OnFriendChangeMsg(const MsgPtr& msg) {}
};

// The transfer engine's settings and the operations the user object forwards.
class ITransferEngine {
 public:
  virtual ~ITransferEngine() = default;
  virtual void SetUser(const std::string& tinyid, int32_t sdk_app_id) = 0;
  virtual void SetImageCacheDir(const std::string& dir) = 0;
  virtual void CancelTask(int32_t task_id) = 0;
  virtual int32_t CancelAllTasks() = 0;
  virtual int32_t Progress(int32_t task_id) = 0;  // 100 once the engine no longer knows it
  virtual int32_t CompressPic(const std::string& src, const std::string& dst, int32_t level) = 0;
  // Uploads the file as `type` (1 = picture, 3 file, 4 sound, 5 video) under the business id
  // `busi_id`; a video may bring its record (thumbnail and video sizes and the video service's
  // fields; none: the file alone). Answers the task id, 0 on failure. The engine answers
  // through `cb` in every case.
  virtual int32_t SubmitUpload(const std::string& path, int32_t type, openfalmo::ITransCallback* cb,
                               int32_t level, uint32_t busi_id,
                               const openfalmo::VideoUploadParam* video) = 0;
  // Asks for the download addresses; true = `cb` is answered later. A refusal (false) may
  // answer `cb` first or not; when it did not, the caller still owns `cb`.
  virtual bool ApplyDownload(const std::vector<ApplyDownloadFileReq>& reqs,
                             openfalmo::ITransCallback* cb) = 0;
  // The configuration the service hands out ("IMFALMO.GetKeyAndIp"). Addresses are IPv4
  // (network-order address, port) pairs, copied into socket addresses unchanged. An empty
  // ticket or key keeps the stored one.
  using IpPort = std::pair<uint32_t, uint16_t>;
  virtual void setFalmoSessionInfo(const std::string& ticket, const std::string& key) = 0;
  virtual void setServerAddr(const std::vector<IpPort>& addrs, const std::string& domain) = 0;
  // The common file service's list, then its key with version and expiry.
  virtual void setCommFileServer(const std::vector<IpPort>& addrs, const std::string& auth_key,
                                 int32_t version, int32_t expire_time) = 0;
  // Holds a session ticket and key.
  virtual bool isSessionReady() = 0;
  // The device's network type as the access layer reports it (0 no network, 1 Wi-Fi, 2 WWAN):
  // it selects the engine's segment configuration, and no network pauses its connections.
  virtual void SetNetType(int32_t type) = 0;
  // Stops the engine for good (its user is uninitialised): its thread is gone when this
  // returns, every transfer still pending hears `OnStopped` once, and later submissions are
  // refused the same way.
  virtual void Stop() = 0;
};

struct FileTransSuccParam;  // file_transfer.h

// The message upload entry: one element of an outgoing message to the transfer engine.
class IFileTransfer {
 public:
  using Succ = std::function<void(const FileTransSuccParam&)>;
  using Fail = std::function<void(int32_t code, const std::string& text)>;
  virtual ~IFileTransfer() = default;
  // Uploads element `elem_index` of `msg` as `kind` (1 picture, 3 file, 4 voice, 5 video);
  // every outcome reaches exactly one of the two functions.
  virtual bool Upload(int32_t kind, const MsgPtr& msg, int32_t elem_index, Succ succ,
                      Fail fail) = 0;
  virtual void SetCacheDir(const std::string& dir) = 0;
};

class IMsgBuilder {
 public:
  virtual ~IMsgBuilder() = default;
  // Adds every tiny id the message refers to, recording the pairs it finds in the converter.
  virtual void GetMsgTinyidList(const WireMsg& msg, std::set<uint64_t>* tinyids) = 0;
  // The local record of a received message.
  virtual void BuildLocalPbMsg(const WireMsg& msg, uint32_t read_seq,
                               const std::map<uint64_t, VixUser>& users, pb::Msg* out) = 0;
};

class IReportStore {
 public:
  virtual ~IReportStore() = default;
  virtual void AddEvent(const SdkReportItem& item) = 0;
  virtual void AddDeviceId(const DeviceId& id) = 0;
  virtual void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>& stats) = 0;
  virtual void Report() = 0;
};

struct UserParts {
  std::function<std::shared_ptr<IMsgManager>(const std::string& identifier)> msg_manager;
  std::function<std::unique_ptr<IGroupManager>(const std::string& identifier)> group_manager;
  std::function<std::unique_ptr<IGroupAssistant>(const std::string& identifier)> group_assistant;
  std::function<std::unique_ptr<IFriendshipManager>(const std::string& identifier)>
      friendship_manager;
  std::function<std::unique_ptr<IFriendshipProxy>()> friendship_proxy;
  std::function<std::unique_ptr<ITransferEngine>()> transfer_engine;
  std::function<std::shared_ptr<IFileTransfer>(const std::string& identifier)> file_transfer;
  std::function<std::unique_ptr<IMsgBuilder>(const std::string& identifier)> msg_builder;
  std::function<std::unique_ptr<IReportStore>(const std::string& sdk_version,
                                              const std::string& build_version)>
      report_store;

  // Starters of the tasks the user object begins (each runs on the user's "Task" queue).
  std::function<void(const std::string& identifier)> start_login_sync;
  std::function<void(const std::string& identifier)> start_cache_sync;
  std::function<void(const std::string& identifier, IInit* init_cb)> start_login_init;
  std::function<void(const std::string& identifier)> start_update_pic_addr_and_key;
  std::function<void(const std::string& identifier, const std::vector<std::string>& users,
                     const MsgPtr& msg, IBatchOprCallback* cb)>
      start_send_batch_c2c;
  // A message sync with its sync flag set; a status notification for a pushed message.
  std::function<void(const std::string& identifier)> start_msg_sync_do_result;
  std::function<void(const std::string& identifier, const WireMsg& msg)> start_status_notify;
  // The online-message task for a pushed system or online-only message.
  std::function<void(const std::string& identifier, const WireMsg& msg)> start_online_msg;
  // The poll loop of a large group (started with the service's key) and its end. The start
  // hands back the loop's running switch and the stop ends exactly that loop, so a manager torn
  // down late never stops the loop a newer login of the same user started.
  std::function<std::shared_ptr<std::atomic<bool>>(
      const std::string& identifier, const std::string& group_id, const std::string& key)>
      start_long_polling;
  std::function<void(const std::string& identifier, const std::string& group_id,
                     const std::shared_ptr<std::atomic<bool>>& loop)>
      stop_long_polling;

  // The neighbour tasks of the login-time initialisation and syncs, each built for the owner as
  // a child its parent runs among its sub-tasks; an empty slot is left out of the joint step.
  // `group_list_seqs` reads, from a finished group list task, each group's sequences.
  using TaskFactory = std::function<std::unique_ptr<IMCoreTask>(const std::string& identifier)>;
  TaskFactory new_friend_proxy_init_task;
  TaskFactory new_group_init_task;
  TaskFactory new_friend_proxy_sync_task;
  TaskFactory new_group_sync_task;
  TaskFactory new_self_profile_task;
  TaskFactory new_group_list_task;
  std::function<void(IMCoreTask& task, std::vector<GroupSeqEntry>* out)> group_list_seqs;

  // Applies `change` to the process's registration (a subsystem sets its own fields).
  static void Update(const std::function<void(UserParts&)>& change);
  static UserParts Get();
  static void ResetForTesting();
};

}  // namespace imcore
