#pragma once
// The one object through which the rest of the system talks to the login SDK: set-up and key
// agreement, the transfer requests (ticket exchange, open-account commands), their result
// dispatch, and the ticket queries the access layer binds an account with.
//
// Operation states: Idle (inProgress_ false) → UnderWay (a request was handed to the transfer
// SDK: inProgress_ true, operationType_ = its type, listener_ kept) → Idle when its reply or
// failure has been dispatched (listener_ dropped after its one message). A request is marked
// under way before the hand-over and unmarked when the transfer SDK refuses it, so a reply that
// comes back before the send returns finds the right state. Operation types: 1 ticket exchange,
// 2 open login, 3 open query, 4 open access token, 5 open bind, 6-19 registrations, 20 guest
// registration.
//
// Threads: the operation state lives on the login run queue
// ("Tessel64_com.morvane.tessel_run_queue") and is touched nowhere else (asserted in debug
// builds). Requests and queries may be called from any thread: they run on the queue while the
// caller waits (inline when called on the queue itself, as from a listener). Transfer results
// arrive on whatever thread delivers the reply (the access layer's callback thread, the direct
// socket's thread, or the sender itself inside a send) and are posted to the queue, so a reply
// that comes back before the send returns is dispatched after the request has finished.
// Listener messages are sent on the queue, once per operation, with no lock held. A request the
// transfer SDK refuses answers through its return value only.
//
// Settings: "login.service_point" (the service's uncompressed secp192k1 point, 98 hexadecimal
// digits), "login.fallback_pub_key" (50 digits) and "login.fallback_share_key" (32 digits), the
// key pair used when key agreement fails; defaults are the loopback login peer's test point and a
// pair computed against it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "login/GantRecords.h"
#include "platform/ThreadChecker.h"
#include "platform/Value.h"

namespace platform {
class SerialQueue;
}
namespace google::protobuf {
class MessageLite;
}

namespace gant {

class Tessel64_OstrelSdk;
class Tessel64_OstrelSdkDelegate;
class Tessel64_OstrelUserInfo;
struct Tessel64_OstrelErrInfo;
class Tessel64_OstrelTranSdk;
struct Tessel64_OstrelTranDelegate;

class GantHelper {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Refusal codes of the requests.
  static constexpr std::int32_t kBusyLogin = -2201;
  static constexpr std::int32_t kNoListener = -2202;
  static constexpr std::int32_t kInvalidLogin = -2203;
  static constexpr std::int32_t kBusyOpen = -2001;
  static constexpr std::int32_t kInvalidOpen = -2003;
  // Roles of the transfer requests.
  static constexpr std::uint16_t kRoleTicket = 6269;
  static constexpr std::uint16_t kRoleOpen = 6161;
  static constexpr std::uint16_t kRoleToken = 5970;
  static constexpr std::uint16_t kRoleRegister = 0x1589;

  // The process-wide instance (not set up until init is called).
  static GantHelper& getInstance();
  GantHelper();
  ~GantHelper();
  // The end of the helper, at its destruction or at the process's end (stage kAccess,
  // registered with the run queue): a transfer or login still under way is answered once with
  // its fail message, the login processes are released, and the run queue runs what it holds and
  // is joined; later work is refused. True when the queue's worker ended.
  bool end();
  GantHelper(const GantHelper&) = delete;
  GantHelper& operator=(const GantHelper&) = delete;

  // Set-up, once per object; later calls change nothing.
  GantHelper& init(std::uint32_t appid, const std::string& appVer);
  GantHelper& init(std::uint32_t appid, std::uint32_t accountType, const std::string& appVer);

  // Key agreement with the configured service point: 0, or the failing Mbed TLS code.
  static int initECDHShareKey(std::uint8_t shareKey[16], std::uint8_t* pubKey,
                              std::uint32_t* pubKeyLen);

  std::int32_t SendTrans(const Bytes& pkg, std::uint16_t role, std::int32_t succType,
                         std::int32_t failType = 0);
  // Repeats the last transfer without key agreement (reply code 180).
  void tranFailed(std::int32_t code, const Bytes& data);

  void setLogcat(bool on);
  void setTest(bool on);
  void setTestHost(const std::string& host);
  void setTimeOut(std::uint32_t seconds);
  std::string getGUID() const;
  std::string getSDKVersion() const;
  std::uint32_t country() const { return country_.load(); }
  void setCountry(std::uint32_t v) { country_.store(v); }
  std::uint32_t language() const { return language_.load(); }
  void setLanguage(std::uint32_t v) { language_.store(v); }

  // ---- transfer requests ----
  std::int32_t GantExchangeTicket(std::uint32_t appid, std::uint32_t accountType,
                                  const std::string& identifier, std::uint32_t appidAt3rd,
                                  const std::string& userSig,
                                  std::shared_ptr<GantExchangeTicketListener> listener);
  std::int32_t GantExchangeTicket(const std::string& identifier, const std::string& userSig,
                                  std::shared_ptr<GantExchangeTicketListener> listener);
  std::int32_t GantOpenLogin(std::uint32_t accountType, const std::string& openId,
                             const std::string& openAppid, const std::string& accessToken,
                             std::shared_ptr<GantOpenLoginListener> listener);
  std::int32_t GantOpenBind(const std::string& identifier, const std::string& userSig,
                            std::uint32_t accountType, const std::string& openAppid,
                            const std::string& openId, const std::string& accessToken,
                            std::shared_ptr<GantOpenBindListener> listener);
  std::int32_t GantOpenQuery(std::uint32_t accountType, const std::string& openAppid,
                             const std::string& openId, const std::string& accessToken,
                             std::shared_ptr<GantOpenQueryListener> listener);
  std::int32_t GantOpenAccessToken(std::uint32_t value, const std::string& code,
                                   std::shared_ptr<GantOpenAccessTokenListener> listener);

  // ---- interactive logins (any thread but the run queue; results on the main loop) ----
  // Account trimmed (spaces, tabs) and lower-cased (ASCII letters); password as text.
  std::int32_t GantPwdLogin(const std::string& account, const std::string& password,
                            std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantPwdLoginReaskImgCode(std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantPwdLoginVerifyImgCode(const std::string& code,
                                         std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantSmsAskCode(const std::string& phone,
                              std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsReaskCode(const std::string& phone,
                                std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsVerifyCode(const std::string& phone, const std::string& code,
                                 std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsLogin(const std::string& account,
                            std::shared_ptr<GantSmsLoginListener> listener);

  // ---- account registration and password reset (0 sent; -2001 busy, wrong step or missing
  // input; -2002 not encodable; -2003 invalid arguments or no listener) ----
  std::int32_t GantPwdRegAskCode(const std::string& phone,
                                 std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegAskCode(const std::string& phone, std::uint32_t accType,
                                 const std::string& openAppid, const std::string& openId,
                                 const std::string& accessToken,
                                 std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegReaskCode(std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegVerifyCode(const std::string& code,
                                    std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegCommit(const std::string& password,
                                std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdResetAskCode(const std::string& phone,
                                   std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetReaskCode(std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetVerifyCode(const std::string& code,
                                      std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetCommit(const std::string& password,
                                  std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantSmsRegAskCode(const std::string& phone,
                                 std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegAskCode(const std::string& phone, std::uint32_t accType,
                                 const std::string& openAppid, const std::string& openId,
                                 const std::string& accessToken,
                                 std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegReaskCode(std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegVerifyCode(const std::string& code,
                                    std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegCommit(std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantStrAccountReg(const std::string& account, const std::string& password,
                                 std::shared_ptr<GantStrAccountRegListener> listener);
  std::int32_t GantStrAccountReg(const std::string& account, const std::string& password,
                                 std::uint32_t accType, const std::string& openAppid,
                                 const std::string& openId, const std::string& accessToken,
                                 std::shared_ptr<GantStrAccountRegListener> listener);
  std::int32_t GantStrAccountRegCommit(const std::string& password, std::uint64_t salt,
                                       const Bytes& token,
                                       std::shared_ptr<GantStrAccountRegListener> listener);

  // ---- guest and SSO logins ----
  // Registers a new guest account (0x76), stores its identity under "appid_visitor" (SSO:
  // "sso_appid_visitor") and logs it in with login flag 64; the result comes as for every login.
  std::int32_t GantGuestLogin(std::shared_ptr<GantGuestLoginListener> listener);
  std::int32_t SSOLogin(std::shared_ptr<GantGuestLoginListener> listener);
  std::int32_t GantGuestReg(std::shared_ptr<GantGuestRegListener> listener);
  // The stored identity, while its tickets are valid.
  std::optional<GantUserInfo> getGuestIdentifier();
  std::optional<GantUserInfo> getSSOId();
  // The registration results of a guest or SSO login (run queue).
  void OnGuestRegSuccess(const GantUserInfo& user);
  void OnGuestRegFail(const GantErrInfo* err, bool timeout);

  // ---- the login SDK's reports (run queue) ----
  void loginSuccessSig(const Tessel64_OstrelUserInfo& userInfo, std::int32_t tag);
  void loginFailed(std::int32_t result, const Tessel64_OstrelErrInfo* err, std::int32_t tag);
  void showPicture(const Bytes& picture, const std::map<std::string, std::string>& wording,
                   bool refreshed, std::int32_t tag);
  void inputSmsCodeBySmsVerifyLogin(std::uint16_t refreshTime, std::uint16_t expiration,
                                    std::int32_t refreshFlag, std::int32_t tag);
  void SmsCodeSuccessBySmsVerifyLogin(std::int32_t tag);
  // The three SMS failures: `what` names the log line.
  void smsLoginFailed(const Tessel64_OstrelErrInfo* err, const char* what, std::int32_t tag);

  // ---- transfer results (any thread; dispatched later on the run queue) ----
  void tranSuccess_v2(const Bytes& data);
  void tranFailed_v2(std::int32_t result, const std::optional<std::string>& message);

  // ---- queries ----
  // "A2", "<name>Key", "D2", "D2Key" (bytes), "tinyID", "identifier" (texts).
  platform::ValueMap getSSOTicket(const std::string& identifier);
  std::optional<std::string> getGantUserSig(const std::string& identifier);
  std::uint32_t getLastRefreshTime(const std::string& identifier);
  bool needLogin(const std::optional<std::string>& identifier);
  std::int32_t GantRefreshTicket(const std::string& identifier,
                                 std::shared_ptr<GantRefreshTicketListener> listener);
  std::vector<GantUserInfo> getAllUserInfo();
  GantUserInfo getLastUserInfo();
  bool clearUserInfo(const std::string& identifier, std::int32_t option);

  // ---- tests ----
  Tessel64_OstrelSdk& loginSdkForTesting() { return *loginSDK_; }
  Tessel64_OstrelTranSdk& tranSdkForTesting() { return *tranSDK_; }
  bool inProgressForTesting() const;
  std::int32_t operationTypeForTesting() const;
  std::uint32_t appidForTesting() const { return appid_; }
  // Keeps `listener` for an operation a flow of its own starts with SendTrans.
  void setListenerForTesting(std::shared_ptr<GantListener> listener);
  // Runs `task` on the run queue and waits (for tests that change the login SDK's state).
  void onRunQueueForTesting(const std::function<void()>& task);
  // The run queue's thread (a default id before init).
  std::thread::id runQueueThreadForTesting();

 private:
  // Runs `task` on the login run queue and waits (inline when already there). Returns false,
  // without running it, before init.
  bool onRunQueue(const std::function<void()>& task);
  // Queues `task` on the login run queue without waiting; false (dropped) before init or once
  // the queue is shutting down.
  bool postToRunQueue(std::function<void()> task);
  using Notify = std::function<void()>;

  // The run-queue halves of the public methods of the same names.
  std::int32_t sendTransOnQueue(const Bytes& pkg, std::uint16_t role, std::int32_t succType,
                                std::int32_t failType);
  void resendOnQueue(std::int32_t code);
  void dispatchSuccess(const Bytes& data);
  void dispatchFailure(std::int32_t result, const std::optional<std::string>& message);

  void setUp(std::uint32_t appid, const std::string& appVer);
  std::int32_t GantGuestLoginImpl(std::shared_ptr<GantGuestLoginListener> listener, bool canReg,
                                  bool forSSO);
  std::int32_t guestRegOnQueue(std::shared_ptr<GantGuestRegListener> listener);
  std::optional<GantUserInfo> getGuestImpl(bool forSSO);
  // The account flows' common step: checks done by the caller; frames `cmd` and sends it as
  // operation `op` with `listener` (kept when not null).
  std::int32_t sendRegOnQueue(class Tessel64_RegisterCmd& cmd, std::int32_t op,
                              std::shared_ptr<GantListener> listener);
  std::int32_t askOnQueue(std::uint16_t command, std::int32_t op, const std::string& phone,
                          std::uint32_t accType, const std::string* openAppid,
                          const std::string* openId, const std::string* accessToken,
                          std::shared_ptr<GantListener> listener, bool records);
  // askOnQueue on the run queue, `entry` logged first.
  std::int32_t askCode(const char* entry, std::uint16_t command, std::int32_t op,
                       const std::string& phone, std::uint32_t accType,
                       const std::string* openAppid, const std::string* openId,
                       const std::string* accessToken, std::shared_ptr<GantListener> listener,
                       bool records);
  std::int32_t strAccountRegOnQueue(const std::string& account, const std::string& password,
                                    std::uint32_t accType, const std::string* openAppid,
                                    const std::string* openId, const std::string* accessToken,
                                    std::shared_ptr<GantStrAccountRegListener> listener);
  std::int32_t strCommitOnQueue(const std::string& password, std::uint64_t salt, const Bytes& token,
                                std::shared_ptr<GantStrAccountRegListener> listener);
  Notify regReplyOnQueue(std::int32_t op, const Bytes& data);
  // A request's refusal: `busyCode` while another is under way, `invalidCode` without a
  // listener; 0 when it may go.
  std::int32_t refusalOnQueue(const std::shared_ptr<GantListener>& listener, std::int32_t busyCode,
                              std::int32_t invalidCode) const;
  // The interactive logins' refusal, logged: kBusyLogin while another is under way, else
  // kNoListener when `listenerMissing`; 0 when it may go.
  std::int32_t loginRefusalOnQueue(bool listenerMissing) const;
  // A later step of the login under way, from any thread but the run queue: a given listener
  // replaces the recorded one (and, when `typeWithListener` is not 0, the login type), then
  // `step` runs with the account the login began with and the SDK's tag.
  std::int32_t continueLogin(
      const std::shared_ptr<void>& listener, std::int32_t typeWithListener,
      const std::function<std::int32_t(const std::string& account, std::int32_t tag)>& step);
  // Frames `body` under a Kesdor head and hands it over as operation `op`, `listener` to hear its
  // outcome; `invalidCode` when it cannot be framed, else SendTrans's code.
  std::int32_t sendKesdorOnQueue(std::uint32_t command, std::uint32_t serviceType,
                                 const google::protobuf::MessageLite& body, std::uint16_t role,
                                 std::int32_t op, std::shared_ptr<GantListener> listener,
                                 std::int32_t invalidCode);
  // `forceFail`: the Fail message even for the time-out codes (a refused resend).
  Notify failureOnQueue(std::int32_t result, const std::optional<std::string>& message,
                        bool forceFail = false);
  Notify ticketReplyOnQueue(const Bytes& data);
  Notify openQueryReplyOnQueue(const Bytes& data);
  Notify openBindReplyOnQueue(const Bytes& data);
  Notify openAccessTokenReplyOnQueue(const Bytes& data);
  Notify guestRegReplyOnQueue(const Bytes& data);

  std::once_flag initFlag_;
  // Written once by the set-up, before `queue_` is published; read-only afterwards.
  std::uint32_t appid_ = 0;
  // The login SDK's reports reach this object through `sdkDelegate_` (on the run queue).
  std::shared_ptr<Tessel64_OstrelSdkDelegate> sdkDelegate_;
  std::shared_ptr<Tessel64_OstrelSdk> loginSDK_;
  std::shared_ptr<Tessel64_OstrelTranSdk> tranSDK_;
  std::shared_ptr<Tessel64_OstrelTranDelegate> tranDelegate_;
  std::unique_ptr<platform::SerialQueue> runQueue_;
  platform::ThreadChecker runChecker_;
  // `runQueue_` once the set-up is complete (release store; readers acquire).
  std::atomic<platform::SerialQueue*> queue_{nullptr};
  std::atomic<bool> ended_{false};
  // On the run queue only:
  std::int32_t operationType_ = 0;
  std::int32_t lastSucc_ = 0;
  std::int32_t lastFail_ = 0;
  Bytes lastTransPkg_;
  std::uint16_t lastRole_ = 0;
  std::shared_ptr<GantListener> listener_;
  bool inProgress_ = false;
  std::string account_;
  // Guest and SSO logins: the caller's listener, the flow's store, the last registration's
  // password digest (memory only), and the helper's own registration listener.
  std::shared_ptr<GantGuestLoginListener> guestListener_;
  bool forSSO_ = false;
  Bytes passMd5_;
  std::shared_ptr<GantGuestRegListener> guestRegSelf_;
  // Account flows: the token of the last good reply, the code of the last verify, the password
  // of the string-account flow (for its automatic commit).
  Bytes token_;
  std::optional<std::string> code_;
  std::string password_;
  std::string appVersion_;
  // The process of the last ticket refresh (answered at destruction when still under way).
  std::int32_t refreshTag_ = -1;
  // Any thread.
  std::atomic<std::uint32_t> country_{0};
  std::atomic<std::uint32_t> language_{0};
};

}  // namespace gant
