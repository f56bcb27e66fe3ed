#include "login/GantHelper.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>

#include <cstring>
#include <ctime>

#include "login/GantKesdor.h"
#include "login/LoginSettings.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_OstrelTranSdk.h"
#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_RegisterCmd.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "platform/Crypto.h"
#include "platform/ProcessEnd.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "proto/kesdor/cmd0x483.pb.h"
#include "proto/kesdor/cmd0x601.pb.h"
#include "proto/kesdor/cmd0x602.pb.h"
#include "proto/kesdor/cmd0xa0b.pb.h"
#include "proto/kesdor/kesdor_head.pb.h"

namespace gant {

// The account flows' fail or time-out message of operation `op` (GantHelperAccount.cc); false
// when the listener does not take it.
bool answerRegFailure(std::int32_t op, const std::shared_ptr<GantListener>& listener,
                      const GantErrInfo* info, bool timeout);
// The login SDK's reports to the helper (GantHelperLogin.cc).
std::shared_ptr<Tessel64_OstrelSdkDelegate> makeGantSdkDelegate(GantHelper* helper);
namespace {

namespace kesdor = morvane::im::kesdor;

constexpr std::uint32_t kBitmapTgtD2 = 0x40040;
constexpr std::uint32_t kBitmapGantTicket = 0x4000000;

std::vector<std::uint8_t> hexSetting(const char* name) {
  std::string text = platform::Settings::getString(name);
  std::vector<std::uint8_t> out(text.size() / 2);
  std::uint32_t cap = static_cast<std::uint32_t>(out.size());
  hex_to_bytes(text.data(), text.size(), out.data(), &cap);
  out.resize(cap);
  return out;
}

int rng(void*, unsigned char* out, size_t n) {
  platform::crypto::randomBytes(out, n);
  return 0;
}

std::string wording(const char* key) { return Tessel64_OstrelWording::singleton().wording(key); }

const char* opName(std::int32_t op) {
  switch (op) {
    case 1:
      return "ExchangeTicket";
    case 2:
      return "OpenLogin";
    case 3:
      return "OpenQuery";
    case 4:
      return "OpenAccessToken";
    case 5:
      return "OpenBind";
    case 20:
      return "GuestReg";
    default:
      if (op >= 6 && op <= 9) return "PwdReg";
      if (op >= 10 && op <= 13) return "PwdReset";
      if (op >= 14 && op <= 17) return "SmsReg";
      if (op >= 18 && op <= 19) return "StrAccountReg";
      return nullptr;
  }
}

template <typename L>
L* as(const std::shared_ptr<GantListener>& l) {
  return dynamic_cast<L*>(l.get());
}

// Why a Kesdor reply cannot be used: the failure code, and its text (none: the default text).
struct ReplyFault {
  std::int32_t code;
  std::optional<std::string> message;
};

// Reads a Kesdor reply into `rsp`. Nothing when it parsed with result 0; else 16 for a frame
// that does not parse, or the result code with the reply's own error text when it carries one,
// else the code's wording.
template <typename Rsp>
std::optional<ReplyFault> replyFault(const std::vector<std::uint8_t>& data, Rsp* rsp,
                                     const char* what) {
  kesdor::KESDORHead head;
  if (!kesdorParse(data, &head, rsp)) return ReplyFault{16, std::nullopt};
  if (head.result() == 0) return std::nullopt;
  TESSEL_LOG(1, "%s ret %d", what, static_cast<int>(head.result()));
  std::string message;
  if constexpr (requires { rsp->error_msg(); }) message = rsp->error_msg();
  if (message.empty()) message = KESDORErrorCode2Msg(head.result());
  return ReplyFault{static_cast<std::int32_t>(head.result()), std::move(message)};
}

}  // namespace

namespace {
std::atomic<GantHelper*> gProcessHelper{nullptr};  // the process's helper, once made
}  // namespace

GantHelper& GantHelper::getInstance() {
  static GantHelper* instance = [] {
    auto* made = new GantHelper();
    gProcessHelper.store(made);
    return made;
  }();
  return *instance;
}

GantHelper::GantHelper() { registerLoginSettings(); }

GantHelper::~GantHelper() { end(); }

bool GantHelper::end() {
  if (ended_.exchange(true)) return !runQueue_ || runQueue_->shutdown();
  // A transfer request still under way is answered once, with its family's fail message.
  if (queue_.load(std::memory_order_acquire)) {
    runQueue_->postAndWait([this] {
      if (!inProgress_) return;
      if (listener_) {
        inProgress_ = false;
        Notify notify = failureOnQueue(-1, std::nullopt, true);
        if (notify) notify();
        return;
      }
      // An interactive login or refresh: its listener hears the failure on the main loop.
      for (std::int32_t tag : {loginSDK_->defaultTag(), refreshTag_}) {
        Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
        if (data && data->isInProcoess_v2 && data->loginDelegate) {
          Tessel64_OstrelErrInfo err;
          err.dwErrorCode = static_cast<std::uint32_t>(-1);
          loginFailed(-1, &err, tag);
        }
      }
    });
  }
  // The login processes live on the run queue and end there, before it stops.
  if (queue_.load(std::memory_order_acquire)) {
    runQueue_->postAndWait([this] { loginSDK_->releaseProcesses(); });
  }
  tranDelegate_.reset();
  if (tranSDK_) tranSDK_->resetTranProcess();
  // Results already queued are dispatched while the helper is still whole.
  return !runQueue_ || runQueue_->shutdown();
}

bool GantHelper::onRunQueue(const std::function<void()>& task) {
  platform::SerialQueue* queue = queue_.load(std::memory_order_acquire);
  if (!queue) {
    // Before init there is no login state to read or change; callers keep their defaults.
    TESSEL_LOG(1, "login SDK called before init; ignored");
    return false;
  }
  return queue->postAndWait(task);
}

bool GantHelper::postToRunQueue(std::function<void()> task) {
  platform::SerialQueue* queue = queue_.load(std::memory_order_acquire);
  if (!queue) {
    TESSEL_LOG(1, "login SDK result before init; dropped");
    return false;
  }
  return queue->post(std::move(task));
}

GantHelper& GantHelper::init(std::uint32_t appid, const std::string& appVer) {
  std::call_once(initFlag_, [&] { setUp(appid, appVer); });
  return *this;
}

GantHelper& GantHelper::init(std::uint32_t appid, std::uint32_t, const std::string& appVer) {
  return init(appid, appVer);
}

void GantHelper::setUp(std::uint32_t appid, const std::string& appVer) {
  appVersion_ = appVer;
  // Runs once, before `queue_` is published: nothing else reads these members yet.
  appid_ = appid;
  auto& info = platform_info_shared();
  sdkDelegate_ = makeGantSdkDelegate(this);
  loginSDK_ = std::make_shared<Tessel64_OstrelSdk>(appVer, 1, sdkDelegate_);
  tranDelegate_ = std::make_shared<Tessel64_OstrelTranDelegate>();
  tranDelegate_->tranSuccess_v2 = [this](Tessel64_OstrelTranSdk&, const Bytes& data) {
    tranSuccess_v2(data);
  };
  tranDelegate_->tranFailed_v2 = [this](Tessel64_OstrelTranSdk&, std::int32_t code,
                                        const std::optional<std::string>& msg) {
    tranFailed_v2(code, msg);
  };
  tranDelegate_->tranFailed_withData = [this](std::int32_t code, const Bytes& data) {
    tranFailed(code, data);
  };
  tranSDK_ = Tessel64_OstrelTranSdk::initWithTesselSdk(loginSDK_, tranDelegate_);
  runQueue_ = std::make_unique<platform::SerialQueue>("Tessel64_com.morvane.tessel_run_queue");
  // At the process's end the process's helper ends as at a destruction (it is never
  // destroyed); a helper made by its owner ends at its destruction.
  if (gProcessHelper.load() == this &&
      !platform::ProcessEnd::process().add(platform::EndStage::kAccess,
                                           "login SDK \"Tessel64_com.morvane.tessel_run_queue\"",
                                           [this] { return end(); })) {
    runQueue_->shutdown();
  }
  runChecker_ = platform::ThreadChecker(*runQueue_);
  loginSDK_->setSdkDispatchQueue(*runQueue_);
  operationType_ = 0;
  inProgress_ = false;
  language_ = 2052;
  country_ = 86;

  std::uint8_t shareKey[16] = {};
  std::uint8_t pubKey[128] = {};
  std::uint32_t pubLen = sizeof pubKey;
  if (initECDHShareKey(shareKey, pubKey, &pubLen) != 0) {
    std::vector<std::uint8_t> pub = hexSetting(kSettingFallbackPubKey);
    std::vector<std::uint8_t> share = hexSetting(kSettingFallbackShareKey);
    if (pub.size() != 25 || share.size() != 16) {
      TESSEL_LOG(1, "fallback key settings malformed (pub %zu, share %zu bytes)", pub.size(),
                 share.size());
    }
    std::memset(shareKey, 0, sizeof shareKey);
    std::memcpy(shareKey, share.data(), std::min<std::size_t>(share.size(), 16));
    pubLen = static_cast<std::uint32_t>(std::min<std::size_t>(pub.size(), sizeof pubKey));
    std::memcpy(pubKey, pub.data(), pubLen);
  }
  info.setECDHShareKey(shareKey, pubKey, pubLen);
  info.enableECDH();
  queue_.store(runQueue_.get(), std::memory_order_release);
}

int GantHelper::initECDHShareKey(std::uint8_t shareKey[16], std::uint8_t* pubKey,
                                 std::uint32_t* pubKeyLen) {
  registerLoginSettings();
  std::vector<std::uint8_t> point = hexSetting(kSettingServicePoint);
  mbedtls_ecp_keypair kp;
  mbedtls_ecp_point peer;
  mbedtls_mpi secret;
  mbedtls_ecp_keypair_init(&kp);
  mbedtls_ecp_point_init(&peer);
  mbedtls_mpi_init(&secret);
  unsigned char ours[512];
  size_t oursLen = 0;
  unsigned char shared[512];
  int rc = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP192K1, &kp, rng, nullptr);
  if (rc != 0) {
    TESSEL_LOG(1, "mbedtls_ecp_gen_key failed %d.", rc);
  } else if ((rc = mbedtls_ecp_check_privkey(&kp.grp, &kp.d)) != 0) {
    TESSEL_LOG(1, "mbedtls_ecdh_get_params failed %d.", rc);
  } else if ((rc = mbedtls_ecp_point_read_binary(&kp.grp, &peer, point.data(), point.size())) !=
                 0 ||
             (rc = mbedtls_ecp_check_pubkey(&kp.grp, &peer)) != 0) {
    TESSEL_LOG(1, "mbedtls_ecp_point_read_binary failed %d.", rc);
  } else if ((rc = mbedtls_ecp_point_write_binary(&kp.grp, &kp.Q, MBEDTLS_ECP_PF_COMPRESSED,
                                                  &oursLen, ours, sizeof ours)) != 0) {
    TESSEL_LOG(1, "mbedtls_ecp_point_write_binary failed %d.", rc);
  } else if ((rc = mbedtls_ecdh_compute_shared(&kp.grp, &secret, &peer, &kp.d, rng, nullptr)) !=
                 0 ||
             (rc = mbedtls_mpi_write_binary(&secret, shared, mbedtls_mpi_size(&kp.grp.P))) != 0) {
    TESSEL_LOG(1, "mbedtls_ecdh_calc_secret failed %d.", rc);
  } else if (shareKey && pubKey && pubKeyLen) {
    if (oursLen > *pubKeyLen) {
      rc = MBEDTLS_ERR_ECP_BUFFER_TOO_SMALL;
      TESSEL_LOG(1, "mbedtls_ecp_point_write_binary failed %d.", rc);
    } else {
      md5_digest(shareKey, shared, mbedtls_mpi_size(&kp.grp.P));
      std::memcpy(pubKey, ours, oursLen);
      *pubKeyLen = static_cast<std::uint32_t>(oursLen);
    }
  }
  mbedtls_platform_zeroize(shared, sizeof shared);
  mbedtls_mpi_free(&secret);
  mbedtls_ecp_point_free(&peer);
  mbedtls_ecp_keypair_free(&kp);
  return rc;
}

std::int32_t GantHelper::SendTrans(const Bytes& pkg, std::uint16_t role, std::int32_t succType,
                                   std::int32_t failType) {
  std::int32_t rc = kInvalidLogin;
  onRunQueue([&] { rc = sendTransOnQueue(pkg, role, succType, failType); });
  return rc;
}

std::int32_t GantHelper::sendTransOnQueue(const Bytes& pkg, std::uint16_t role,
                                          std::int32_t succType, std::int32_t failType) {
  LANTREL_DCHECK_ON(runChecker_);
  lastTransPkg_ = pkg;
  lastRole_ = role;
  lastSucc_ = succType;
  lastFail_ = failType;
  // Under way before the hand-over. A reply that comes back inside the send is only queued
  // behind this task, so it always finds the state set here.
  bool wasInProgress = inProgress_;
  inProgress_ = true;
  operationType_ = succType;
  std::int32_t rc = tranSDK_->sendToTesselTranECDH(0, role, &lastTransPkg_);
  if (rc != 0) {
    inProgress_ = wasInProgress;
    operationType_ = failType;
    // Refused: the caller hears it from the return value alone, so a failure the transfer SDK
    // may have reported on the way finds no listener to answer a second time.
    if (!wasInProgress) listener_.reset();
  }
  return rc;
}

void GantHelper::tranFailed(std::int32_t code, const Bytes&) {
  postToRunQueue([this, code] { resendOnQueue(code); });
}

void GantHelper::resendOnQueue(std::int32_t code) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(3, "key agreement refused (%d), sending again without it", code);
  std::int32_t rc = tranSDK_->sendToTesselTran(0, lastRole_, &lastTransPkg_);
  if (rc != 0) {
    TESSEL_LOG(2, "resend refused %d", rc);
    inProgress_ = false;
    Notify notify = failureOnQueue(rc, std::nullopt, true);
    operationType_ = lastFail_;
    if (notify) notify();
  } else {
    operationType_ = lastSucc_;
  }
}

void GantHelper::setLogcat(bool on) {
  onRunQueue([&] { loginSDK_->setLogLevel(on ? 5 : 0); });
}
void GantHelper::setTest(bool on) { platform_info_shared().setBIsTest(on); }
void GantHelper::setTestHost(const std::string& host) { platform_info_shared().setTestHost(host); }
void GantHelper::setTimeOut(std::uint32_t seconds) {
  onRunQueue([&] { loginSDK_->setTesselTimeout(static_cast<std::uint16_t>(seconds)); });
}
std::string GantHelper::getGUID() const {
  auto guid = platform_info_shared().guid();
  return bytes_to_hex(guid.data(), 0, guid.size());
}
std::string GantHelper::getSDKVersion() const { return platform_info_shared().tesselIosSdkVer(); }

bool GantHelper::inProgressForTesting() const {
  bool out = false;
  const_cast<GantHelper*>(this)->onRunQueue([&] { out = inProgress_; });
  return out;
}
std::int32_t GantHelper::operationTypeForTesting() const {
  std::int32_t out = 0;
  const_cast<GantHelper*>(this)->onRunQueue([&] { out = operationType_; });
  return out;
}
void GantHelper::setListenerForTesting(std::shared_ptr<GantListener> listener) {
  onRunQueue([&] { listener_ = std::move(listener); });
}
void GantHelper::onRunQueueForTesting(const std::function<void()>& task) { onRunQueue(task); }

std::thread::id GantHelper::runQueueThreadForTesting() {
  std::thread::id id;
  onRunQueue([&] { id = std::this_thread::get_id(); });
  return id;
}

// ---- requests ----

std::int32_t GantHelper::refusalOnQueue(const std::shared_ptr<GantListener>& listener,
                                        std::int32_t busyCode, std::int32_t invalidCode) const {
  LANTREL_DCHECK_ON(runChecker_);
  if (inProgress_) {
    TESSEL_LOG(2, busyCode == kBusyOpen ? "Has in Process, return error" : "In progress");
    return busyCode;
  }
  return listener ? 0 : invalidCode;
}

std::int32_t GantHelper::sendKesdorOnQueue(std::uint32_t command, std::uint32_t serviceType,
                                           const google::protobuf::MessageLite& body,
                                           std::uint16_t role, std::int32_t op,
                                           std::shared_ptr<GantListener> listener,
                                           std::int32_t invalidCode) {
  LANTREL_DCHECK_ON(runChecker_);
  kesdor::KESDORHead head;
  head.set_command(command);
  head.set_service_type(serviceType);
  auto frame = kesdorPack(head, body);
  if (!frame) {
    TESSEL_LOG(2, "encoding error");
    return invalidCode;
  }
  listener_ = std::move(listener);
  return sendTransOnQueue(*frame, role, op, 0);
}

std::int32_t GantHelper::GantExchangeTicket(std::uint32_t appid, std::uint32_t,
                                            const std::string& identifier, std::uint32_t,
                                            const std::string& userSig,
                                            std::shared_ptr<GantExchangeTicketListener> listener) {
  std::int32_t result = kInvalidLogin;
  onRunQueue([&] {
    if (std::int32_t rc = refusalOnQueue(listener, kBusyLogin, kInvalidLogin)) {
      result = rc;
      return;
    }
    account_ = identifier;
    kesdor::cmd0xa0b::ReqBody body;
    body.set_appid(appid);
    body.set_identifier(identifier);
    body.set_user_sig(userSig);
    TESSEL_LOG(3, "exchange ticket for %s, sig %zu bytes", identifier.c_str(), userSig.size());
    result = sendKesdorOnQueue(0xa0b, 2, body, kRoleTicket, 1, std::move(listener), kInvalidLogin);
  });
  return result;
}

std::int32_t GantHelper::GantExchangeTicket(const std::string& identifier,
                                            const std::string& userSig,
                                            std::shared_ptr<GantExchangeTicketListener> listener) {
  return GantExchangeTicket(appid_, 0, identifier, 0, userSig, std::move(listener));
}

std::int32_t GantHelper::GantOpenLogin(std::uint32_t accountType, const std::string& openId,
                                       const std::string& openAppid, const std::string& accessToken,
                                       std::shared_ptr<GantOpenLoginListener> listener) {
  std::int32_t result = kInvalidLogin;
  onRunQueue([&] {
    if (std::int32_t rc = refusalOnQueue(listener, kBusyLogin, kInvalidLogin)) {
      result = rc;
      return;
    }
    account_ = openId;
    kesdor::cmd0xa0b::ReqBody body;
    body.set_appid(appid_);
    body.set_open_appid(openAppid);
    body.set_identifier(openId);
    body.set_user_sig(accessToken);
    body.set_account_type(accountType);
    result = sendKesdorOnQueue(0xa0b, 1, body, kRoleTicket, 2, std::move(listener), kInvalidLogin);
  });
  return result;
}

std::int32_t GantHelper::GantOpenBind(const std::string& identifier, const std::string& userSig,
                                      std::uint32_t accountType, const std::string& openAppid,
                                      const std::string& openId, const std::string& accessToken,
                                      std::shared_ptr<GantOpenBindListener> listener) {
  std::int32_t result = kInvalidOpen;
  onRunQueue([&] {
    if (std::int32_t rc = refusalOnQueue(listener, kBusyOpen, kInvalidOpen)) {
      result = rc;
      return;
    }
    kesdor::cmd0x601::ReqBody body;
    body.mutable_open_account()->set_account_type(accountType);
    body.mutable_open_account()->set_open_appid(openAppid);
    body.mutable_open_account()->set_openid(openId);
    body.mutable_user_account()->set_identifier(identifier);
    body.mutable_user_account()->set_user_sig(userSig);
    body.mutable_open_sig()->set_open_appid(openAppid);
    body.mutable_open_sig()->set_access_token(accessToken);
    body.set_appid(appid_);
    result = sendKesdorOnQueue(0x601, 3, body, kRoleOpen, 5, std::move(listener), kInvalidOpen);
  });
  return result;
}

std::int32_t GantHelper::GantOpenQuery(std::uint32_t accountType, const std::string& openAppid,
                                       const std::string& openId, const std::string& accessToken,
                                       std::shared_ptr<GantOpenQueryListener> listener) {
  std::int32_t result = kInvalidOpen;
  onRunQueue([&] {
    if (std::int32_t rc = refusalOnQueue(listener, kBusyOpen, kInvalidOpen)) {
      result = rc;
      return;
    }
    kesdor::cmd0x602::ReqBody body;
    auto* account = body.add_open_accounts();
    account->set_account_type(accountType);
    account->set_open_appid(openAppid);
    account->set_openid(openId);
    account->set_appid(appid_);
    account->set_access_token(accessToken);
    result = sendKesdorOnQueue(0x602, 2, body, kRoleOpen, 3, std::move(listener), kInvalidOpen);
  });
  return result;
}

std::int32_t GantHelper::GantOpenAccessToken(
    std::uint32_t value, const std::string& code,
    std::shared_ptr<GantOpenAccessTokenListener> listener) {
  std::int32_t result = kInvalidOpen;
  onRunQueue([&] {
    if (std::int32_t rc = refusalOnQueue(listener, kBusyOpen, kInvalidOpen)) {
      result = rc;
      return;
    }
    kesdor::cmd0x483::ReqBody body;
    body.set_appid(appid_);
    body.set_value(value);
    body.set_code(code);
    result = sendKesdorOnQueue(0x483, 0, body, kRoleToken, 4, std::move(listener), kInvalidOpen);
  });
  return result;
}

// ---- dispatch ----

void GantHelper::tranSuccess_v2(const Bytes& data) {
  postToRunQueue([this, data] { dispatchSuccess(data); });
}

void GantHelper::tranFailed_v2(std::int32_t result, const std::optional<std::string>& message) {
  postToRunQueue([this, result, message] { dispatchFailure(result, message); });
}

void GantHelper::dispatchSuccess(const Bytes& data) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Notify notify;
  if (data.empty()) {
    TESSEL_LOG(1, "%s get nil data", __func__);
    notify = failureOnQueue(16, std::nullopt);
  } else {
    switch (operationType_) {
      case 1:
      case 2:
        notify = ticketReplyOnQueue(data);
        break;
      case 3:
        notify = openQueryReplyOnQueue(data);
        break;
      case 4:
        notify = openAccessTokenReplyOnQueue(data);
        break;
      case 5:
        notify = openBindReplyOnQueue(data);
        break;
      case 20:
        notify = guestRegReplyOnQueue(data);
        break;
      default:
        if (operationType_ >= 6 && operationType_ <= 19) {
          notify = regReplyOnQueue(operationType_, data);
          break;
        }
        TESSEL_LOG(1, "unknown optype %d", operationType_);
        break;
    }
  }
  listener_.reset();
  if (notify) notify();
}

void GantHelper::dispatchFailure(std::int32_t result, const std::optional<std::string>& message) {
  LANTREL_DCHECK_ON(runChecker_);
  inProgress_ = false;
  Notify notify = failureOnQueue(result, message);
  if (notify) notify();
}

GantHelper::Notify GantHelper::failureOnQueue(std::int32_t result,
                                              const std::optional<std::string>& message,
                                              bool forceFail) {
  LANTREL_DCHECK_ON(runChecker_);
  GantErrInfo info;
  info.dwErrorCode = result;
  info.sErrorMsg = message.value_or("");
  bool timeout = !forceFail && (result == 1 || result == 18);
  if (timeout) info.sErrorMsg = wording(kWordingNetTimeOutAndTry);
  if (info.sErrorMsg.empty()) info.sErrorMsg = wording(kWordingReturnPkgErr);
  std::int32_t op = operationType_;
  std::shared_ptr<GantListener> listener = std::move(listener_);
  listener_.reset();
  const char* name = opName(op);
  if (!name) {
    TESSEL_LOG(1, "unknown optype %d", op);
    return {};
  }
  return [op, name, listener, info, timeout]() {
    bool answered = false;
    switch (op) {
      case 1:
        if (auto* l = as<GantExchangeTicketListener>(listener)) {
          answered = timeout ? l->OnExchangeTicketTimeout(info) : l->OnExchangeTicketFail(info);
        }
        break;
      case 2:
        if (auto* l = as<GantOpenLoginListener>(listener)) {
          answered = timeout ? l->OnOpenLoginTimeout(info) : l->OnOpenLoginFail(info);
        }
        break;
      case 3:
        if (auto* l = as<GantOpenQueryListener>(listener)) {
          answered = timeout ? l->OnOpenQueryTimeout(info) : l->OnOpenQueryFail(info);
        }
        break;
      case 4:
        if (auto* l = as<GantOpenAccessTokenListener>(listener)) {
          answered = timeout ? l->OnOpenAccessTokenTimeout(info) : l->OnOpenAccessTokenFail(info);
        }
        break;
      case 5:
        if (auto* l = as<GantOpenBindListener>(listener)) {
          answered = timeout ? l->OnOpenBindTimeout(info) : l->OnOpenBindFail(info);
        }
        break;
      case 20:
        if (auto* l = as<GantGuestRegListener>(listener)) {
          answered = timeout ? l->OnGuestRegTimeout(info) : l->OnGuestRegFail(&info);
        }
        break;
      default:
        answered = answerRegFailure(op, listener, &info, timeout);
        break;
    }
    if (!answered) {
      TESSEL_LOG(3, "On%s%s: result=%d, error%s", name, timeout ? "Timeout" : "Fail",
                 info.dwErrorCode, info.sErrorMsg.c_str());
    }
  };
}

GantHelper::Notify GantHelper::ticketReplyOnQueue(const Bytes& data) {
  kesdor::cmd0xa0b::RspBody rsp;
  if (auto fault = replyFault(data, &rsp, "tranSuccess0xa0b")) {
    return failureOnQueue(fault->code, fault->message);
  }
  auto& info = platform_info_shared();
  std::string uinText = std::to_string(rsp.tinyid());
  std::optional<Tessel64_MemUserAppidSig> store = loginSDK_->userSigStore(uinText);
  if (!store) {
    store = loginSDK_->newMemUserAppidSig();
    store->setUserUin(rsp.tinyid());
  }
  std::uint32_t now = tesselNowSeconds();
  auto upsert = [&](const std::string& value, const char* name, bool isKey) {
    if (value.empty()) return;
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    if (Tessel64_MemSig* sig = store->sigByAppid(appid_, name)) {
      (isKey ? sig->sigKey : sig->sig) = bytes;
      sig->dwSigTime = now;
      return;
    }
    Tessel64_MemSig sig;
    (isKey ? sig.sigKey : sig.sig) = bytes;
    sig.sigName = name;
    sig.sigDesc = name;
    sig.dwSigTime = now;
    sig.dwAppid = appid_;
    store->setSig(sig);
  };
  upsert(rsp.user_sig_ticket(), "GANT_TICKET", false);
  upsert(rsp.a2(), "TGT", false);
  upsert(rsp.d2(), "D2", false);
  upsert(rsp.d2_key(), "D2", true);
  loginSDK_->setUserSigStore(uinText, *store);
  info.writeSigDataTofile();
  info.setNameToConfig(account_, rsp.tinyid());
  std::shared_ptr<GantListener> listener = listener_;
  if (operationType_ == 1) {
    return [listener]() {
      auto* l = as<GantExchangeTicketListener>(listener);
      if (!l || !l->OnExchangeTicketSuccess()) TESSEL_LOG(3, "need OnExchangeTicketSuccess");
    };
  }
  std::string identifier = rsp.identifier();
  info.setOpenIDMap(account_, identifier);
  info.setNameToConfig(identifier, rsp.tinyid());
  info.setLastLoginUserAccount(identifier);
  return [listener, identifier]() {
    GantUserInfo user;
    user.identifier = identifier;
    auto* l = as<GantOpenLoginListener>(listener);
    if (!l || !l->OnOpenLoginSuccess(user)) TESSEL_LOG(3, "need OnOpenLoginSuccess:");
  };
}

GantHelper::Notify GantHelper::openQueryReplyOnQueue(const Bytes& data) {
  kesdor::cmd0x602::RspBody rsp;
  if (auto fault = replyFault(data, &rsp, "tranSuccessOpenQuery")) {
    return failureOnQueue(fault->code, fault->message);
  }
  if (rsp.users_size() != 1) return failureOnQueue(16, std::nullopt);
  std::uint32_t value = rsp.users(0).result();
  std::shared_ptr<GantListener> listener = listener_;
  return [listener, value]() {
    auto* l = as<GantOpenQueryListener>(listener);
    if (!l || !l->OnOpenQuerySuccess(value)) TESSEL_LOG(1, "need OnOpenQuerySuccess:");
  };
}

GantHelper::Notify GantHelper::openBindReplyOnQueue(const Bytes& data) {
  kesdor::cmd0x601::RspBody rsp;
  if (auto fault = replyFault(data, &rsp, "tranSuccessOpenBind")) {
    return failureOnQueue(fault->code, fault->message);
  }
  std::shared_ptr<GantListener> listener = listener_;
  return [listener]() {
    auto* l = as<GantOpenBindListener>(listener);
    if (!l || !l->OnOpenBindSuccess()) TESSEL_LOG(1, "need OnOpenBindSuccess");
  };
}

GantHelper::Notify GantHelper::openAccessTokenReplyOnQueue(const Bytes& data) {
  kesdor::cmd0x483::RspBody rsp;
  if (auto fault = replyFault(data, &rsp, "tranSuccessOpenAccessToken")) {
    return failureOnQueue(fault->code, fault->message);
  }
  if (!rsp.has_token()) return failureOnQueue(16, std::nullopt);
  GantTokenInfo token;
  token.openid = rsp.token().openid();
  token.accessToken = rsp.token().access_token();
  token.refreshToken = rsp.token().refresh_token();
  token.scope = rsp.token().scope();
  token.unionid = rsp.token().unionid();
  token.expireTime = static_cast<std::time_t>(tesselNowSeconds()) + rsp.token().expires_in();
  std::shared_ptr<GantListener> listener = listener_;
  return [listener, token]() {
    auto* l = as<GantOpenAccessTokenListener>(listener);
    if (!l || !l->OnOpenAccessTokenSuccess(token)) {
      TESSEL_LOG(1, "need OnOpenAccessTokenSuccess:");
    }
  };
}

GantHelper::Notify GantHelper::guestRegReplyOnQueue(const Bytes& data) {
  std::shared_ptr<GantListener> listener = listener_;
  auto* l = as<GantGuestRegListener>(listener);
  Tessel64_RegisterCmd_0x76 cmd;
  const std::uint8_t* cur = data.data();
  std::int32_t left = static_cast<std::int32_t>(data.size());
  if (cmd.decode(&cur, &left) != 0) {
    std::string text = cmd.returnInfo;
    return [listener, l, text]() {
      if (!l || !l->OnGuestRegFail(nullptr)) TESSEL_LOG(3, "%s", text.c_str());
    };
  }
  TESSEL_LOG(4, "Reg rsp cmd=0x%x, replayCode=%u", cmd.wCmd, cmd.cReplayCode);
  GantErrInfo err;
  err.dwErrorCode = cmd.cReplayCode;
  err.sErrorMsg = cmd.noticeInfo.empty() ? cmd.rspBody.sPromptInfo : cmd.noticeInfo;
  if (cmd.cReplayCode != 0) {
    std::string text = cmd.returnInfo;
    return [listener, l, err, text]() {
      if (!l || !l->OnGuestRegFail(&err)) TESSEL_LOG(4, "%s", text.c_str());
    };
  }
  if (!l) {
    TESSEL_LOG(4, "no OnGuestRegSuccess ,return:%s", cmd.returnInfo.c_str());
    return {};
  }
  GantUserInfo user;
  user.identifier = cmd.rspBody.aUserId;
  auto& info = platform_info_shared();
  info.setDdwRegTime(cmd.rspBody.ddwRegTime);
  info.setDdwSmsVerifyLoginMUin(cmd.rspBody.ddwSalt);
  std::string text = cmd.returnInfo;
  return [listener, l, user, text]() {
    if (!l->OnGuestRegSuccess(user)) TESSEL_LOG(4, "no OnGuestRegSuccess ,return:%s", text.c_str());
  };
}

// ---- queries ----

platform::ValueMap GantHelper::getSSOTicket(const std::string& rawIdentifier) {
  std::string identifier = trimSpacesAndTabs(rawIdentifier);
  std::vector<Tessel64_MemSig> sigs;
  std::optional<std::string> tinyId, mapped;
  onRunQueue([&] {
    if (loginSDK_->userSigArray(&sigs, identifier, appid_, kBitmapTgtD2, 0, {}, -1)) {
      TESSEL_LOG(3, "has sig in mem, and return directly");
    }
    tinyId = loginSDK_->getTinyId(identifier);
    mapped = loginSDK_->getIdentifier(identifier);
  });
  TESSEL_LOG(4, "user mem sig=%zu signatures", sigs.size());
  platform::ValueMap dict;
  for (const Tessel64_MemSig& sig : sigs) {
    if (!sig.sig.empty()) {
      dict[sig.sigName == "TGT" ? std::string("A2") : sig.sigName] = platform::Bytes(sig.sig);
    }
    if (!sig.sigKey.empty()) dict[sig.sigName + "Key"] = platform::Bytes(sig.sigKey);
  }
  if (tinyId) dict["tinyID"] = *tinyId;
  if (mapped) dict["identifier"] = *mapped;
  return dict;
}

std::optional<std::string> GantHelper::getGantUserSig(const std::string& rawIdentifier) {
  std::string identifier = trimSpacesAndTabs(rawIdentifier);
  std::vector<Tessel64_MemSig> sigs;
  onRunQueue([&] {
    if (loginSDK_->userSigArray(&sigs, identifier, appid_, kBitmapGantTicket, 0, {}, -1)) {
      TESSEL_LOG(3, "has sig in mem, and return directly");
    }
  });
  TESSEL_LOG(4, "get sig num %zu", sigs.size());
  for (const Tessel64_MemSig& sig : sigs) {
    if (sig.sigName == "GANT_TICKET") {
      TESSEL_LOG(3, "get GANT_TICKET succ");
      return std::string(sig.sig.begin(), sig.sig.end());
    }
  }
  return std::nullopt;
}

std::uint32_t GantHelper::getLastRefreshTime(const std::string& rawIdentifier) {
  std::string identifier = trimSpacesAndTabs(rawIdentifier);
  std::vector<Tessel64_MemSig> sigs;
  onRunQueue([&] { loginSDK_->userSigArray(&sigs, identifier, appid_, kBitmapTgtD2, 0, {}, -1); });
  TESSEL_LOG(4, "get sig num %zu", sigs.size());
  for (const Tessel64_MemSig& sig : sigs) {
    if (sig.sigName == "TGT") {
      TESSEL_LOG(3, "get A2 succ");
      return sig.dwSigTime;
    }
    if (sig.sigName == "D2") {
      TESSEL_LOG(3, "get D2 succ");
      return sig.dwSigTime;
    }
  }
  return 0;
}

bool GantHelper::needLogin(const std::optional<std::string>& rawIdentifier) {
  if (!rawIdentifier) return true;
  std::string identifier = trimSpacesAndTabs(*rawIdentifier);
  bool result = true;
  onRunQueue([&] {
    auto tiny = loginSDK_->getTinyId(identifier);
    if (!tiny) return;
    TESSEL_LOG(3, "Find name account in Mem for %s", identifier.c_str());
    auto store = loginSDK_->userSigStore(*tiny);
    if (!store) return;
    auto& info = platform_info_shared();
    std::uint64_t uin = std::strtoull(tiny->c_str(), nullptr, 10);
    auto pwdSig = info.pwdSigUser(uin);
    if (pwdSig && !pwdSig->empty()) {
      Bytes key = info.tgtgtKeyFromKeyChain();
      Tessel64_MemSig out;
      if (store->decodeUserPwdSigData(*pwdSig, appid_, &key, &out) != 0) {
        TESSEL_LOG(1, "decode ERROR");
        return;
      }
    }
    if (info.noPicSigUser(uin)) result = false;
  });
  return result;
}

std::int32_t GantHelper::GantRefreshTicket(const std::string& rawIdentifier,
                                           std::shared_ptr<GantRefreshTicketListener> listener) {
  std::string identifier = trimSpacesAndTabs(rawIdentifier);
  std::int32_t rc = kNoListener;
  onRunQueue([&] {
    if ((rc = loginRefusalOnQueue(!listener)) != 0) return;
    Tessel64_OstrelSdk::ExchangeSigRequest request;
    request.account = identifier;
    request.accType = 0;
    request.appid = appid_;
    request.forAppid = appid_;
    request.sigBitmap = kBitmapTgtD2;
    std::int32_t tag = 0;
    rc = loginSDK_->loginByExchangeSig(request, &tag);
    if (rc != 0) return;
    Tessel64_TesselCustomDataForV2* data = loginSDK_->customDataByTag(tag);
    if (!data) return;
    refreshTag_ = tag;
    data->begin(identifier, appid_, kBitmapTgtD2, listener, 3);
    inProgress_ = true;
  });
  return rc;
}

std::vector<GantUserInfo> GantHelper::getAllUserInfo() {
  std::vector<GantUserInfo> users;
  onRunQueue([&] {
    for (const std::string& id : platform_info_shared().loginUserList()) {
      GantUserInfo u;
      u.identifier = id;
      users.push_back(u);
    }
  });
  return users;
}

GantUserInfo GantHelper::getLastUserInfo() {
  GantUserInfo u;
  u.identifier = platform_info_shared().lastLoginUserAccount();
  return u;
}

bool GantHelper::clearUserInfo(const std::string& identifier, std::int32_t option) {
  bool result = true;
  onRunQueue([&] {
    loginSDK_->clearRememberPwdSig(identifier);
    if (option == 1) result = loginSDK_->clearUserLoginData(identifier);
  });
  return result;
}

}  // namespace gant
