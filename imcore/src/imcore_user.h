#pragma once
// The core's interface of one logged-in account, its start-up configuration and the callback
// interfaces the user object answers through.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"
#include "imcore/src/groups/group_info.h"
#include "imcore/src/tasks/user_job.h"
#include "imcore/src/user_parts.h"

namespace imcore {

class EnvRequestClosure;
class VixUser;
struct UserDefinedStatus;  // status_manager.h
class IdCvt;
class StatusManager;

// A conversation named by a notification: its id and type (1 one-to-one, 2 group, 3 system).
struct SessionEntry {
  std::string sid;
  int32_t type = 0;
};

// The peer of a conversation has read up to `timestamp` (seconds, handed on unchanged).
struct ReceiptEntry {
  std::string sid;
  int32_t type = 0;
  int64_t timestamp = 0;
};

// The SDK's sinks. Every operation has a body that does nothing, so the null user can hold
// plain instances and a sink implements only what it needs.
class INotify {
 public:
  virtual ~INotify() = default;
  virtual void OnNewMessage(const std::vector<MsgPtr>& msgs) {}
  virtual void OnMsgUpdate(const std::vector<MsgPtr>& msgs) {}
  // Upload progress of a message element (`msg` empty for uploads outside a message); called
  // on the transfer engine's worker thread.
  virtual void OnUploadProgress(const MsgPtr& msg, uint32_t elem_index, int32_t task_id,
                                int32_t percent) {}
  virtual void OnRefresh() {}
  virtual void OnRefreshConversations(const std::vector<SessionEntry>& sessions) {}
  virtual void OnRecvReceipts(const std::vector<ReceiptEntry>& receipts) {}
  // Raised on the user's "Task" queue.
  virtual void OnUserDefinedStatus(const UserDefinedStatus& status) {}
};

// The raw body of a multi-party audio/video invitation (message sub-type 0x32), handed over
// by the message sync on the user's "Task" queue.
class IAvInviteCallBack {
 public:
  virtual ~IAvInviteCallBack() = default;
  virtual void OnAvInvite(const std::string& body) {}
};

// Both group-event sinks are called on the main thread.
class IGroupUpdateCallback {
 public:
  virtual ~IGroupUpdateCallback() = default;
  virtual void OnMembersUpdate(const GroupTipsElem& tips) {}
};
class IGroupTipsEventCallback {
 public:
  virtual ~IGroupTipsEventCallback() = default;
  virtual void OnGroupTipsEvent(const GroupTipsElem& tips) {}
};

// A friend request as the friend cache reports it.
struct FriendReqEntry {
  std::string identifier;
  std::string wording;
  std::string source;
  std::string nickname;
};

// Changes of the friend cache, raised on the cache's thread.
class IFriendshipProxyListener {
 public:
  virtual ~IFriendshipProxyListener() = default;
  virtual void OnProxyStatusChange(int32_t status) {}
  virtual void OnAddFriends(const std::vector<FriendProfile>& profiles) {}
  virtual void OnDelFriends(const std::vector<std::string>& identifiers) {}
  virtual void OnFriendProfileUpdate(const std::vector<FriendProfile>& profiles) {}
  virtual void OnAddFriendReqs(const std::vector<FriendReqEntry>& reqs) {}
};

// Changes of the joined-group cache, raised on the cache's thread.
class IGroupAssistantCallback {
 public:
  virtual ~IGroupAssistantCallback() = default;
  virtual void OnMemberJoin(const std::string& group_id, const std::vector<MemberInfo>& members) {}
  virtual void OnMemberQuit(const std::string& group_id, const std::vector<std::string>& members) {}
  virtual void OnMemberUpdate(const std::string& group_id, const std::vector<MemberInfo>& members) {
  }
  virtual void OnGroupAdd(const GroupCacheInfo& info) {}
  virtual void OnGroupDelete(const std::string& group_id) {}
  virtual void OnGroupUpdate(const GroupCacheInfo& info) {}
};

// Answered once by `Done` or `Fail`; the implementation deletes itself after that call.
class IInit {
 public:
  virtual ~IInit() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

// One uploaded picture in its three sizes (full picture, thumbnail, large picture).
struct ImageUploadResult {
  struct Image {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t size = 0;
    std::string url;
  };
  std::string uuid;
  Image orig;
  Image thumb;
  Image large;
};

class IImageUploadCallback {
 public:
  virtual ~IImageUploadCallback() = default;
  virtual void Done(const ImageUploadResult& result) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

class IApplyDownloadFileCallback {
 public:
  virtual ~IApplyDownloadFileCallback() = default;
  virtual void Done(const std::vector<std::string>& urls) = 0;
  virtual void Fail(int32_t code, const std::string& text) = 0;
};

struct BatchOprErrInfo {
  std::string identifier;
  int32_t code = 0;
  std::string err;
};
struct BatchOprDetail {
  uint32_t succ_cnt = 0;
  uint32_t fail_cnt = 0;
  std::vector<BatchOprErrInfo> errs;
};
class IBatchOprCallback {
 public:
  virtual ~IBatchOprCallback() = default;
  virtual void Done() = 0;
  virtual void Fail(int32_t code, const std::string& text, const BatchOprDetail& detail) = 0;
};

struct ApplyDownloadFileReq {
  int32_t value1 = 0;  // handed to the transfer engine unchanged
  int32_t value2 = 0;
  int32_t file_type = 0;
  std::string uuid;
};

struct UserConfig {
  bool storage = true;
  bool auto_report = false;
  bool read_receipt = false;
  bool recent_contact = false;
  bool recent_contact_notify = false;
  std::shared_ptr<INotify> notify;

  bool friend_enable = false;
  uint64_t friend_flags = 0;
  std::vector<std::string> friend_custom_tags;
  std::shared_ptr<IFriendshipProxyListener> friend_listener;

  bool group_enable = false;
  uint64_t member_flags = 0;
  std::vector<std::string> member_custom_tags;
  uint64_t group_flags = 0;
  std::vector<std::string> group_custom_tags;
  std::shared_ptr<IGroupAssistantCallback> group_listener;
};

// The user record: account type, account-system app id, identifier, tiny id.
class VixUser {
 public:
  std::string account_type;
  std::string app_id_at3rd;
  std::string identifier;
  std::string tinyid_text = "0";
  uint64_t tinyid = 0;

  // The key: account type ":" identifier ":" app id (tiny id plays no part).
  std::string KeyString() const;
  // The key ":" tiny id, for log lines.
  std::string ToString() const;
};
struct VixUserHash {
  size_t operator()(const VixUser& u) const;
};
struct VixUserEqual {
  bool operator()(const VixUser& a, const VixUser& b) const;
};

class IMCoreUser {
 public:
  using Job = std::function<void()>;
  virtual ~IMCoreUser() = default;
  virtual std::vector<std::pair<std::string, int32_t>> GetSessions() = 0;
  virtual SessionPtr GetSession(uint32_t index) = 0;
  virtual uint32_t GetSessionCount() = 0;
  virtual SessionPtr GetSession(int32_t type, const std::string& sid) = 0;
  virtual SessionPtr NewSession(int32_t type, const std::string& sid) = 0;
  virtual bool DeleteSession(int32_t type, const std::string& sid) = 0;
  virtual bool DeleteSessionAndMsgs(int32_t type, const std::string& sid) = 0;
  virtual bool DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) = 0;
  virtual void ClearSyncCookie() = 0;
  virtual void LoginSyncMsg() = 0;
  virtual void CacheSync() = 0;
  virtual bool ManualPush(const std::string& payload) = 0;
  virtual void SendMsgToMultiUsers(const std::vector<std::string>& users, const MsgPtr& msg,
                                   IBatchOprCallback* cb) = 0;
  virtual int32_t CancelAllFalmoTask() = 0;
  virtual bool ApplyDownloadFile(const ApplyDownloadFileReq& req,
                                 IApplyDownloadFileCallback* cb) = 0;
  virtual int32_t SubmitUploadTask(const std::string& path, IImageUploadCallback* cb,
                                   int32_t level) = 0;
  virtual void CancelUploadTask(int32_t task_id) = 0;
  virtual int32_t GetUploadProgress(int32_t task_id) = 0;
  virtual int32_t CompressPic(const std::string& src, const std::string& dst, int32_t level) = 0;
  virtual bool RunOnMainThread(Job job) = 0;
  // False when the user has no queues; the job was then dropped (and its drop answer given).
  virtual bool PostTask(UserJob job) = 0;
  virtual bool PostIOTask(UserJob job) = 0;
  virtual void SetAvInviteCallBack(IAvInviteCallBack* cb) = 0;
  virtual std::shared_ptr<IAvInviteCallBack> GetAvInviteCallBack() = 0;
  virtual void SetGroupUpdateCallback(IGroupUpdateCallback* cb) = 0;
  virtual std::shared_ptr<IGroupUpdateCallback> GetGroupUpdateCallback() = 0;
  virtual void SetGroupTipsEventCallback(IGroupTipsEventCallback* cb) = 0;
  virtual std::shared_ptr<IGroupTipsEventCallback> GetGroupTipsEventCallback() = 0;
  virtual int32_t sdk_app_id() = 0;
  virtual void set_sdk_app_id(int32_t id) = 0;
  virtual std::string ip() = 0;
  virtual void set_ip(const std::string& ip) = 0;
  virtual std::string a2() = 0;
  virtual void set_a2(const std::string& a2) = 0;
  virtual bool HttpRequest(int32_t method, const std::string& url, const std::string& body,
                           EnvRequestClosure* closure) = 0;
  virtual bool SSORequest(const std::string& cmd, const std::string& body,
                          EnvRequestClosure* closure, int32_t timeout_s) = 0;
  virtual IFriendshipManager* GetFriendShipMgr() = 0;
  virtual IGroupManager* GetGroupMgr() = 0;
  virtual IGroupAssistant* GetGroupAssistant() = 0;
  virtual StatusManager* GetStatusMgr() = 0;
  virtual IFriendshipProxy* GetFriendShipPrxy() = 0;
  // Keeps the profile as the user's own (the caller hands over its copy).
  virtual void SaveSelfProfile(std::shared_ptr<FriendProfile> profile) = 0;
  virtual std::shared_ptr<FriendProfile> GetSelfProfile() = 0;
  virtual std::shared_ptr<IFileTransfer>* GetFileTranserPtr() = 0;
  virtual bool IsGuard() = 0;
  virtual bool InitUser(int32_t sdk_app_id, const std::string& account_type,
                        const std::string& app_id_at3rd, const std::string& identifier,
                        const std::string& tinyid, const std::string& a2, const std::string& ip,
                        const std::string& cache_dir, const UserConfig& config, IInit* init_cb) = 0;
  virtual void UnInitUser() = 0;
  virtual std::shared_ptr<INotify> GetNotify() = 0;
  virtual std::shared_ptr<IMsgManager> GetMsgManager() = 0;
  virtual IdCvt* GetIdCvt() = 0;
  virtual VixUser GetLoginUser() = 0;
  // Null once the user was uninitialised (the engine is stopped and released then; a holder's
  // copy refuses new transfers).
  virtual std::shared_ptr<ITransferEngine> GetFalmoMgr() = 0;
  virtual std::shared_ptr<IFileTransfer> GetFileTranser() = 0;
  virtual IMsgBuilder* GetMsgBuilder() = 0;
  // The folder of the user's video cache (set by the SDK at each login).
  virtual void SetVideoCachePath(const std::string& path) = 0;
  virtual std::string GetVideoCachePath() = 0;
};

}  // namespace imcore
