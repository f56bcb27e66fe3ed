#pragma once
// The null user: what the context answers for an identifier without a logged-in user. It has
// every operation of a user object and refuses work: requests fail with 6014 "current user not
// login" and the refused operation is logged under its name. One instance per process.
//
// Also the error translation hook through which group answers map a server code of a given API
// to an SDK code and text. The table is empty in this system; tests add rows.
//
// Thread safety: the null user changes no state; the table is read after start-up only.

#include <map>
#include <string>
#include <utility>

#include "imcore/src/imcore_user_impl.h"

namespace imcore {

class UserImpGuaid final : public UserImp {
 public:
  UserImpGuaid();

  SessionPtr GetSession(uint32_t index) override;
  SessionPtr GetSession(int32_t type, const std::string& sid) override;
  SessionPtr NewSession(int32_t type, const std::string& sid) override;
  bool ManualPush(const std::string& payload) override;
  void SendMsgToMultiUsers(const std::vector<std::string>& users, const MsgPtr& msg,
                           IBatchOprCallback* cb) override;
  int32_t CancelAllFalmoTask() override;
  bool ApplyDownloadFile(const ApplyDownloadFileReq& req, IApplyDownloadFileCallback* cb) override;
  int32_t SubmitUploadTask(const std::string& path, IImageUploadCallback* cb,
                           int32_t level) override;
  void CancelUploadTask(int32_t task_id) override;
  int32_t GetUploadProgress(int32_t task_id) override;
  int32_t CompressPic(const std::string& src, const std::string& dst, int32_t level) override;
  bool RunOnMainThread(Job job) override;
  bool PostTask(UserJob job) override;
  void SetAvInviteCallBack(IAvInviteCallBack* cb) override;
  std::shared_ptr<IAvInviteCallBack> GetAvInviteCallBack() override;
  void SetGroupUpdateCallback(IGroupUpdateCallback* cb) override;
  std::shared_ptr<IGroupUpdateCallback> GetGroupUpdateCallback() override;
  void SetGroupTipsEventCallback(IGroupTipsEventCallback* cb) override;
  std::shared_ptr<IGroupTipsEventCallback> GetGroupTipsEventCallback() override;
  int32_t sdk_app_id() override;
  void set_sdk_app_id(int32_t id) override;
  std::string ip() override;
  void set_ip(const std::string& ip) override;
  std::string a2() override;
  void set_a2(const std::string& a2) override;
  bool HttpRequest(int32_t method, const std::string& url, const std::string& body,
                   EnvRequestClosure* closure) override;
  bool SSORequest(const std::string& cmd, const std::string& body, EnvRequestClosure* closure,
                  int32_t timeout_s) override;
  void SaveSelfProfile(std::shared_ptr<FriendProfile> profile) override;
  std::shared_ptr<FriendProfile> GetSelfProfile() override;
  bool IsGuard() override;
  bool InitUser(int32_t sdk_app_id, const std::string& account_type,
                const std::string& app_id_at3rd, const std::string& identifier,
                const std::string& tinyid, const std::string& a2, const std::string& ip,
                const std::string& cache_dir, const UserConfig& config, IInit* init_cb) override;
  std::shared_ptr<INotify> GetNotify() override;
  // The null user has no managers.
  std::shared_ptr<IMsgManager> GetMsgManager() override { return nullptr; }
  void SetVideoCachePath(const std::string& path) override {}
  std::string GetVideoCachePath() override { return std::string(); }
  std::shared_ptr<IFileTransfer> GetFileTranser() override;

 private:
  const std::shared_ptr<INotify> notify_;
  const std::shared_ptr<IAvInviteCallBack> av_invite_cb_;
  const std::shared_ptr<IGroupUpdateCallback> group_update_cb_;
};

// API name → server code → (SDK code, text).
class ErrorTable {
 public:
  using Rows = std::map<std::string, std::map<int32_t, std::pair<int32_t, std::string>>>;

  // Always true. Unknown API: unchanged. Listed code: mapped (an empty row text keeps the
  // text). Unlisted code of a known API: 7000 "Unknown ERROR".
  bool TranslateError(const std::string& api, int32_t* code, std::string* text) const;

  void SetRowsForTesting(Rows rows) { rows_ = std::move(rows); }

 private:
  Rows rows_;
};

ErrorTable& GetErrorTable();
bool TranslateError(const std::string& api, int32_t* code, std::string* text);

}  // namespace imcore
