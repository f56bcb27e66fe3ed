#pragma once
// The top object of the messaging SDK: one-time initialisation of the stack, configuration
// switches, log settings, the registry of extra managers, login and logout, and the client's
// user-status and connection listeners.
//
// Login runs as five stages, each logged "Login|<n>-<name>|Succ|…" or "…|Fail|…":
//   1 Begin (busy check, parameters, log out another user) → 2 Ticket (login SDK) →
//   3 Online (bind) → 4 InitIMCore (core user; skipped with the core disabled) → 5 Callback.
// Attempts are numbered; a superseded attempt's caller is answered once with 6015 (posted when
// the new attempt starts), and its late results change nothing. Every stage runs on the main loop
// (the adapters hop there; the core's stage-4 outcome is posted there too).
//
// States (`loginStatus`): 3 logged out → 2 logging in (stage 1 passed) → 1 logged in (bind
// with the core disabled, or core user ready) | 3 (any failure). `isLogin` is true from a
// successful login until `logoutOrlet`.
//
// Threads: the client calls on the main loop; fields read by other threads (login user,
// current identifier, levels) are guarded by `mu_` or atomic. Initialisation, login, logout and
// the listener setters assert that they run on the thread that first called any of them (the
// main loop in the app).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orlet/OrletErrors.h"
#include "orlet/VixParams.h"
#include "orlet/VixRecords.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Clock;
}

namespace orlet {

class VixIMCoreWapper;
class VixConversation;
class VixAVInviteListener;
class VixGroupManager;
class VixGroupAssistant;
class VixFriendshipProxy;
class VixFriendshipManager;

// The client's user-status listener. `answers…` says whether the listener implements the
// operation (an operation it does not answer is only logged).
class VixUserStatusListener {
 public:
  virtual ~VixUserStatusListener() = default;
  virtual bool answersForceOffline() const { return true; }
  virtual void onForceOffline() {}
  virtual bool answersReConnFailed() const { return true; }
  virtual void onReConnFailed(int32_t code, const std::string& err) {}
  virtual bool answersUserSigExpired() const { return true; }
  virtual void onUserSigExpired() {}
};

class VixConnListener {
 public:
  virtual ~VixConnListener() = default;
  virtual bool answersConnSucc() const { return true; }
  virtual void onConnSucc() {}
  virtual bool answersDisconnect() const { return true; }
  virtual void onDisconnect(int32_t code, const std::string& err) {}
  virtual bool answersConnecting() const { return true; }
  virtual void onConnecting() {}
};

class VixLogListener {
 public:
  virtual ~VixLogListener() = default;
  virtual void log(int64_t level, const std::string& content) = 0;
};

class VixLoginCallback {
 public:
  virtual ~VixLoginCallback() = default;
  virtual void onSucc() = 0;
  virtual void onErr(int32_t code, const std::string& msg) = 0;
};

// The audio/video relay's push entry (type-734 contents) and the log upload; until their
// owners register, a call logs and returns.
class VixIMPushHandler {
 public:
  virtual ~VixIMPushHandler() = default;
  virtual void doIMPush(const std::string& content) = 0;
};

class VixLogUploadHandler {
 public:
  virtual ~VixLogUploadHandler() = default;
  virtual void uploadLogFile(const std::string& path, const std::string& tag,
                             const std::string& logId, uint32_t logSizeM) = 0;
};

class VixManager : public std::enable_shared_from_this<VixManager> {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;

  static constexpr const char* kBuildDate = "May 24 2017";
  static constexpr uint32_t kBuildNumber = 10420;
  static constexpr const char* kBusyText = err::kLoginBusyText;

  static VixManager& sharedInstance();
  static std::shared_ptr<VixManager> sharedPtr();
  static std::shared_ptr<VixManager> newManager();
  static std::shared_ptr<VixManager> getManager(const std::string& identifier);
  static void deleteManager(const std::shared_ptr<VixManager>& manager);
  static std::vector<std::shared_ptr<VixManager>> getManagers();
  // The manager of a push or status event: the registry's, else the shared one when the
  // identifier is its current user, else nullptr.
  static std::shared_ptr<VixManager> managerFor(const std::optional<std::string>& identifier);

  ~VixManager();

  // ---- initialisation and configuration ----
  int32_t initSdk();
  int32_t initSdk(int32_t sdkAppId);
  int32_t initSdk(int32_t sdkAppId, const std::string& accountType);
  void disableCrashReport();
  void disableIM();
  int32_t setDBPath(const std::string& path);
  void enableFriendshipProxy();
  void initFriendshipSetting(const VixFriendshipSetting& s);
  void initGroupSetting(const VixGroupSetting& s);
  void enableGroupAssistant();
  void disableAutoReport();
  void disableRecentContact();
  void disableStorage();
  void enableReadReceipt();
  void disableRecentContactNotify();
  void setEnv(int32_t env);
  int32_t getEnv() const { return evnironment_.load(); }
  std::string GetVersion() const;
  std::string GetOMBRAVersion() const;
  VixInnerUser getCurrentUser() const;
  std::optional<std::string> getCurrentIdentifier() const;
  VixUserConfig getUserConfig() const;
  int64_t networkStatus() const;

  // ---- logs ----
  void initLogSettings(bool isEnableLogPrint, const std::string& logPath);
  std::string getLogPath() const;
  std::string getVideoCachePath() const;
  bool getIsLogPrintEnabled() const;
  std::string getLogLevelString() const;
  std::string getLogListenerLevelString() const;
  void setLogLevel(int64_t level);
  void setLogListenerLevel(int64_t level);
  int64_t getLogLevel() const { return vixLogLevel_.load(); }
  int64_t getLogListenerLevel() const { return listenerLogLevel_.load(); }
  void setLogFunc(std::function<void(int64_t level, const std::string& content)> block);
  void setLogListener(std::weak_ptr<VixLogListener> listener);
  void log(int64_t level, const std::string& tag, const std::string& msg);

  // ---- login and logout ----
  int32_t login(const std::string& identifier, const std::string& userSig, Succ succ, Fail fail);
  int32_t login(const VixLoginParam& param, Succ succ, Fail fail);
  int32_t login(const VixLoginParam& param, std::shared_ptr<VixLoginCallback> cb);
  int32_t initStorage(const VixLoginParam& param, Succ succ, Fail fail);
  int32_t logout(Succ succ, Fail fail);
  int32_t logout() { return logout(nullptr, nullptr); }
  void logoutOrlet();
  std::optional<std::string> getLoginUser() const;
  int64_t getLoginStatus() const { return loginStatus_.load(); }
  bool isLogin() const { return isLogin_.load(); }
  int64_t lastCallLoginTime() const { return lastCallLoginTime_.load(); }

  // ---- listeners ----
  int32_t setUserStatusListener(std::weak_ptr<VixUserStatusListener> listener);
  std::shared_ptr<VixUserStatusListener> userStatusListener() const;
  int32_t setConnListener(std::weak_ptr<VixConnListener> listener);
  std::shared_ptr<VixConnListener> connListener() const;

  // ---- later features ----
  void setIMPushHandler(std::shared_ptr<VixIMPushHandler> handler);
  void doIMPush(const std::string& content);
  void setLogUploadHandler(std::shared_ptr<VixLogUploadHandler> handler);
  void uploadLogFile(const std::string& path, const std::string& tag, const std::string& logId,
                     uint32_t logSizeM);

  // ---- conversations, batch send, invitations, user-defined status (VixManagerImpl.cc) ----
  // Each takes the current identifier first; the results without one follow each line.
  using BatchFail = std::function<void(int32_t code, const std::string& msg,
                                       const std::optional<VixSendToUsersDetailInfo>& detail)>;
  using StatusSucc = std::function<void(const std::vector<VixUserDefinedStatus>&)>;
  std::vector<std::shared_ptr<VixConversation>> getConversationList();  // empty
  // Empty for an absent receiver; without an identifier the owner binds at first use.
  std::shared_ptr<VixConversation> getConversation(uint32_t type,
                                                   const std::optional<std::string>& receiver);
  // Types other than 1, 2, 3 name type 0.
  bool deleteConversation(uint32_t type, const std::optional<std::string>& receiver);  // false
  bool deleteConversationAndMessages(uint32_t type,
                                     const std::optional<std::string>& receiver);  // false
  int32_t ConversationCount();                                                     // 0
  // Out of range: type 0, "(NULL_SID)". Without an identifier: no session set.
  std::shared_ptr<VixConversation> getConversationByIndex(int32_t index);
  // Replaces the user's invitation adapter; nothing for an empty listener.
  void setAVInviteListener(std::shared_ptr<VixAVInviteListener> listener);
  // 0 once started; -1 without an identifier (no block is called).
  int32_t sendMessage(const VixMessagePtr& msg, const std::vector<std::string>& users, Succ succ,
                      BatchFail fail);
  int32_t getUserDefinedStatus(const std::optional<std::vector<std::string>>& users,
                               StatusSucc succ, Fail fail);
  int32_t setUserDefinedStatus(const std::optional<std::string>& status, Succ succ, Fail fail);
  // A new group manager on every call, bound to the current user.
  std::shared_ptr<VixGroupManager> groupManager();
  // A new view of the current user's joined-group cache on every call.
  std::shared_ptr<VixGroupAssistant> groupAssistant();
  // A new view of the current user's friend cache on every call.
  std::shared_ptr<VixFriendshipProxy> friendshipProxy();
  // A new friendship manager on every call, bound to the current user.
  std::shared_ptr<VixFriendshipManager> friendshipManager();

  // ---- listener setters and status requests (VixManagerStatus.cc) ----
  // Each stores the listener (empty clears) and returns 0; add/remove return 1 for none.
  int32_t setMessageListener(std::shared_ptr<VixMessageListener> l);
  int32_t addMessageListener(std::shared_ptr<VixMessageListener> l);
  int32_t removeMessageListener(std::shared_ptr<VixMessageListener> l);
  int32_t setMessageUpdateListener(std::shared_ptr<VixMessageUpdateListener> l);
  int32_t setUploadProgressListener(std::shared_ptr<VixUploadProgressListener> l);
  int32_t setRefreshListener(std::shared_ptr<VixRefreshListener> l);
  int32_t setMessageReceiptListener(std::shared_ptr<VixMessageReceiptListener> l);
  int32_t setGroupMemberListener(std::shared_ptr<VixGroupMemberListener> l);
  int32_t setGroupEventListener(std::shared_ptr<VixGroupEventListener> l);
  int32_t setFriendshipProxyListener(std::shared_ptr<VixFriendshipProxyListener> l);
  int32_t setGroupAssistantListener(std::shared_ptr<VixGroupAssistantListener> l);
  int32_t setUserDefinedStatusListener(std::shared_ptr<VixUserDefinedStatusListener> l);
  // The device token: stored for the resend after each login, sent at once when logged in.
  int32_t setToken(const std::optional<VixTokenParam>& token);
  // 1 (nothing stored) for `busiId` 0; before login fail(6014, "please set token after login").
  int32_t setToken(const std::optional<VixTokenParam>& token, Succ succ, Fail fail);
  int32_t doSetToken(const std::optional<VixTokenParam>& token, Succ succ, Fail fail);
  // 1 and fail(6017, "invalid config") for none.
  int32_t setAPNS(const std::optional<VixAPNSConfig>& config, Succ succ, Fail fail);
  int32_t getAPNSConfig(std::function<void(const VixAPNSConfig&)> succ, Fail fail);
  int32_t doBackground(const VixBackgroundParam& param, Succ succ, Fail fail) {
    return doBackgroud(param, std::move(succ), std::move(fail));
  }
  int32_t doBackgroud(const VixBackgroundParam& param, Succ succ, Fail fail);
  // The outcome is only logged.
  int32_t doForeground();

  // ---- inner ----
  VixIMCoreWapper& imcoreWapper() { return *imcoreWapper_; }
  // Sets the signature-expired flag; false when it was already set.
  bool markUserSigExpired();
  void setClockForTesting(platform::Clock* clock);
  // The configuration's current user, as a finished login leaves it.
  void setCurrentUserForTesting(const std::optional<std::string>& identifier);
  static bool isInitializedForTesting();

  // Construction goes through sharedInstance / newManager.
  struct Token {};
  explicit VixManager(Token);

 private:
  struct LoginAttempt;
  void relayConnected();
  void relayDisconnected(int32_t code, const std::string& msg);
  void relayConnecting();
  void onTicketSucc(const std::shared_ptr<LoginAttempt>& a);
  void onTicketFail(const std::shared_ptr<LoginAttempt>& a, int32_t code, const std::string& msg);
  void onBindSucc(const std::shared_ptr<LoginAttempt>& a);
  void onBindFail(const std::shared_ptr<LoginAttempt>& a, int32_t code, const std::string& msg);
  void onCoreSucc(const std::shared_ptr<LoginAttempt>& a);
  void onCoreFail(const std::shared_ptr<LoginAttempt>& a, int32_t code, const std::string& msg);
  // Ends the current attempt `a` (answered; the login status follows `loggedIn`).
  void endAttempt(const std::shared_ptr<LoginAttempt>& a, bool loggedIn);
  // Ends `a` as failed: reports `code` and `msg`, then answers the caller with them.
  void failAttempt(const std::shared_ptr<LoginAttempt>& a, int32_t code, const std::string& msg);
  // False (and the caller told 6015 once) when `a` is no longer the current attempt.
  bool current(const std::shared_ptr<LoginAttempt>& a);
  // After a successful login: the stored token again, without callbacks.
  void resendToken();
  int64_t nowSeconds() const;

  std::atomic<bool> isLogin_{false};
  std::atomic<int64_t> loginStatus_{3};
  std::atomic<int64_t> lastCallLoginTime_{0};
  std::atomic<int64_t> vixLogLevel_{4};
  std::atomic<int64_t> listenerLogLevel_{4};
  std::atomic<int32_t> evnironment_{0};
  std::atomic<uint64_t> attemptSeq_{0};
  std::atomic<platform::Clock*> clock_;

  // The main loop: bound to the first caller.
  platform::ThreadChecker mainChecker_;
  mutable std::mutex mu_;
  std::optional<VixTokenParam> tokenParam_;              // guarded by mu_
  VixLoginParam loginParam_;                             // guarded by mu_
  std::optional<std::string> logPath_;                   // guarded by mu_
  VixInnerUser user_;                                    // guarded by mu_
  VixUserConfig userConfig_;                             // guarded by mu_
  bool userSigExpired_ = false;                          // guarded by mu_
  std::weak_ptr<VixUserStatusListener> statusListener_;  // guarded by mu_
  std::weak_ptr<VixConnListener> connListener_;          // guarded by mu_
  std::shared_ptr<VixIMPushHandler> imPush_;             // guarded by mu_
  std::shared_ptr<VixLogUploadHandler> logUpload_;       // guarded by mu_
  std::shared_ptr<LoginAttempt> attempt_;                // guarded by mu_

  std::unique_ptr<VixIMCoreWapper> imcoreWapper_;
};

}  // namespace orlet
