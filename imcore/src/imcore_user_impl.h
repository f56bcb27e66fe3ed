#pragma once
// One logged-in account: its managers, its login data and its doors to the platform (HTTP and
// SSO requests, task queues, main-thread hops). The context creates it at `InitUser`, keeps it
// in its users map and hands it out by identifier.
//
// Thread safety: any thread. `mu_` guards the login data, the callbacks, the own profile and
// the message-manager pointer; readers copy the manager's shared pointer under it and use their
// own reference, so a tear-down that drops the manager never pulls it from under a running job.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imcore/src/imcore_user.h"
#include "platform/Clock.h"

namespace imcore {

class UserImp : public IMCoreUser {
 public:
  static constexpr uint64_t kUpdatePicAddrIntervalMs = 1800000;

  explicit UserImp(const std::string& identifier);
  ~UserImp() override;

  std::vector<std::pair<std::string, int32_t>> GetSessions() override;
  SessionPtr GetSession(uint32_t index) override;
  uint32_t GetSessionCount() override;
  SessionPtr GetSession(int32_t type, const std::string& sid) override;
  SessionPtr NewSession(int32_t type, const std::string& sid) override;
  bool DeleteSession(int32_t type, const std::string& sid) override;
  bool DeleteSessionAndMsgs(int32_t type, const std::string& sid) override;
  bool DeleteGroupMsgs(const std::string& group_id, int32_t from, int32_t to) override;
  void ClearSyncCookie() override;
  void LoginSyncMsg() override;
  void CacheSync() override;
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
  bool PostIOTask(UserJob job) override;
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
  IFriendshipManager* GetFriendShipMgr() override;
  IGroupManager* GetGroupMgr() override;
  IGroupAssistant* GetGroupAssistant() override;
  StatusManager* GetStatusMgr() override;
  IFriendshipProxy* GetFriendShipPrxy() override;
  void SaveSelfProfile(std::shared_ptr<FriendProfile> profile) override;
  std::shared_ptr<FriendProfile> GetSelfProfile() override;
  std::shared_ptr<IFileTransfer>* GetFileTranserPtr() override;
  bool IsGuard() override;
  bool InitUser(int32_t sdk_app_id, const std::string& account_type,
                const std::string& app_id_at3rd, const std::string& identifier,
                const std::string& tinyid, const std::string& a2, const std::string& ip,
                const std::string& cache_dir, const UserConfig& config, IInit* init_cb) override;
  void UnInitUser() override;
  // The logout or the end begins, before `UnInitUser`: from now on the user sends nothing (a
  // request is answered 6014 "current user not login" at once); every request whose answer has
  // come, queued already or still on its way to the user's queues (`IEnv::HandOverAnswers`), is
  // finished by that answer (`IMsgManager::FinishAnswers`), the job running now and whatever
  // chain the answers post included; then, once every request another thread was asking at the
  // start has reached the environment's table, each request with no answer is refused 6014
  // (`IEnv::RefuseUnanswered`) and its failure path runs. Waits for no network, and for
  // imcore.logout_answers_wait_ms at most (less when the process's end has less left of its
  // deadline). Any thread but the user's queue workers (there it waits for nothing); the
  // answers handed over run on the calling thread.
  void FinishAnswers();
  // Tests: `hook` runs on the logout's thread when its refusal is about to wait for asks that
  // other threads are making; null = none.
  static void SetAskWaitHookForTesting(void (*hook)(const std::string& identifier));
  std::shared_ptr<INotify> GetNotify() override;
  std::shared_ptr<IMsgManager> GetMsgManager() override;
  IdCvt* GetIdCvt() override;
  VixUser GetLoginUser() override;
  std::shared_ptr<ITransferEngine> GetFalmoMgr() override;
  std::shared_ptr<IFileTransfer> GetFileTranser() override;
  IMsgBuilder* GetMsgBuilder() override;
  void SetVideoCachePath(const std::string& path) override;
  std::string GetVideoCachePath() override;

  const std::string& identifier() const { return identifier_; }
  const std::string& timer_name() const { return timer_name_; }
  bool storage_enabled() const { return storage_; }
  // The login's read-receipt setting.
  bool read_receipt() const {
    std::lock_guard<std::mutex> lock(mu_);
    return read_receipt_;
  }
  // The login's automatic read reports and recent-contact settings.
  bool auto_report() const {
    std::lock_guard<std::mutex> lock(mu_);
    return auto_report_;
  }
  bool recent_contact() const {
    std::lock_guard<std::mutex> lock(mu_);
    return recent_contact_;
  }
  bool recent_contact_notify() const {
    std::lock_guard<std::mutex> lock(mu_);
    return recent_contact_notify_;
  }

 protected:
  // The manager when it exists and has finished starting; else null.
  std::shared_ptr<IMsgManager> ReadyMsgManager();
  std::string LoginIdentifier();

 private:
  mutable std::mutex mu_;
  int32_t sdk_app_id_ = 0;
  std::string ip_;
  std::string a2_;
  std::string video_cache_path_;
  const std::string identifier_;
  const std::string timer_name_;
  std::shared_ptr<INotify> notify_;
  std::shared_ptr<IAvInviteCallBack> av_invite_cb_;
  std::shared_ptr<IGroupUpdateCallback> group_update_cb_;
  std::shared_ptr<IGroupTipsEventCallback> group_tips_cb_;
  std::shared_ptr<IMsgManager> msg_manager_;
  std::unique_ptr<IdCvt> idcvt_;
  VixUser user_;
  std::shared_ptr<FriendProfile> self_profile_;
  std::shared_ptr<IFileTransfer> file_transfer_;
  std::shared_ptr<ITransferEngine> transfer_engine_;  // released (stopped) by UnInitUser
  std::unique_ptr<IFriendshipManager> friendship_manager_;
  std::unique_ptr<IFriendshipProxy> friendship_proxy_;
  std::unique_ptr<IGroupManager> group_manager_;
  std::unique_ptr<IGroupAssistant> group_assistant_;
  std::unique_ptr<StatusManager> status_manager_;
  std::unique_ptr<IMsgBuilder> msg_builder_;
  // Until the asks other threads are making (past their `leaving_` check) have reached the
  // environment's table, or `deadline` on `clock`; false at the deadline.
  bool AwaitAsks(platform::Clock& clock, platform::Clock::TimePoint deadline);

  std::atomic<bool> leaving_{false};  // set by FinishAnswers, under asks_mu_
  std::mutex asks_mu_;  // guards asking_ and orders SSORequest's check with the setting of leaving_
  std::condition_variable asks_cv_;      // an ask left asking_
  std::vector<std::thread::id> asking_;  // guarded by asks_mu_: threads inside an SSO ask
  bool storage_ = true;
  bool auto_report_ = false;
  bool recent_contact_ = false;
  bool read_receipt_ = false;
  bool recent_contact_notify_ = false;
};

}  // namespace imcore
