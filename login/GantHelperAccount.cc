// GantHelper's account flows: password registration, SMS registration, password reset (ask,
// re-ask, verify, commit) and string-account registration with its automatic commit. Each step
// is one registration command sent as a trans request (role 0x1589); replies and failures reach
// the flow's listener on the trans dispatch (the run queue), once per step.
//
// Steps allowed, by the type of the last request sent (operationType_):
//   password registration  ask: always · re-ask, verify: after 6 or 7 · commit: after 8
//   password reset         ask: always · re-ask, verify: after 10 or 11 · commit: after 12
//   SMS registration       ask: always · re-ask, verify: after 14 or 15 · commit: after 16
//   string account         registration: always · commit: after 18 (sent by the helper itself)
#include "login/GantHelper.h"
#include "login/Tessel64_OstrelSdk.h"
#include "login/Tessel64_RegisterCmd.h"
#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselHelpers.h"
#include "login/TesselLog.h"
#include "platform/StringFormat.h"

namespace gant {
namespace {

constexpr std::int32_t kRegBusy = -2001;
constexpr std::int32_t kRegEncode = -2002;
constexpr std::int32_t kRegInvalid = -2003;

template <typename L>
L* regAs(const std::shared_ptr<GantListener>& l) {
  return dynamic_cast<L*>(l.get());
}

// Counts UTF-16 code units of UTF-8 text; -1 when the text is not valid UTF-8.
long utf16Units(const std::string& s) {
  long units = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    }
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

// One family's messages.
template <typename L>
struct Family {
  bool (L::*ask)(std::uint32_t, std::uint32_t);
  bool (L::*reask)(std::uint32_t, std::uint32_t);
  bool (L::*verify)();
  bool (L::*commit)(const GantUserInfo&);
  bool (L::*fail)(const GantErrInfo*);
  bool (L::*timeout)(const GantErrInfo&);
};

constexpr Family<GantPwdRegListener> kPwdReg{&GantPwdRegListener::OnPwdRegAskCodeSuccess,
                                             &GantPwdRegListener::OnPwdRegReaskCodeSuccess,
                                             &GantPwdRegListener::OnPwdRegVerifyCodeSuccess,
                                             &GantPwdRegListener::OnPwdRegCommitSuccess,
                                             &GantPwdRegListener::OnPwdRegFail,
                                             &GantPwdRegListener::OnPwdRegTimeout};
constexpr Family<GantPwdResetListener> kPwdReset{&GantPwdResetListener::OnPwdResetAskCodeSuccess,
                                                 &GantPwdResetListener::OnPwdResetReaskCodeSuccess,
                                                 &GantPwdResetListener::OnPwdResetVerifyCodeSuccess,
                                                 &GantPwdResetListener::OnPwdResetCommitSuccess,
                                                 &GantPwdResetListener::OnPwdResetFail,
                                                 &GantPwdResetListener::OnPwdResetTimeout};
constexpr Family<GantSmsRegListener> kSmsReg{&GantSmsRegListener::OnSmsRegAskCodeSuccess,
                                             &GantSmsRegListener::OnSmsRegReaskCodeSuccess,
                                             &GantSmsRegListener::OnSmsRegVerifyCodeSuccess,
                                             &GantSmsRegListener::OnSmsRegCommitSuccess,
                                             &GantSmsRegListener::OnSmsRegFail,
                                             &GantSmsRegListener::OnSmsRegTimeout};

// The step of an operation type within its family: 0 ask, 1 re-ask, 2 verify, 3 commit.
int stepOf(std::int32_t op) { return (op - 6) % 4; }

}  // namespace

bool answerRegFailure(std::int32_t op, const std::shared_ptr<GantListener>& listener,
                      const GantErrInfo* info, bool timeout) {
  auto call = [&](auto* l, const auto& fam) {
    if (!l) return false;
    if (timeout && info) return (l->*fam.timeout)(*info);
    return (l->*fam.fail)(info);
  };
  if (op >= 6 && op <= 9) return call(regAs<GantPwdRegListener>(listener), kPwdReg);
  if (op >= 10 && op <= 13) return call(regAs<GantPwdResetListener>(listener), kPwdReset);
  if (op >= 14 && op <= 17) return call(regAs<GantSmsRegListener>(listener), kSmsReg);
  if (op == 18 || op == 19) {
    auto* l = regAs<GantStrAccountRegListener>(listener);
    if (!l) return false;
    return timeout && info ? l->OnStrAccountRegTimeout(*info) : l->OnStrAccountRegFail(info);
  }
  return false;
}

// ---- steps ----------------------------------------------------------------------------------

std::int32_t GantHelper::sendRegOnQueue(Tessel64_RegisterCmd& cmd, std::int32_t op,
                                        std::shared_ptr<GantListener> listener) {
  LANTREL_DCHECK_ON(runChecker_);
  cmd.wVer = 1;
  RegBytes frame;
  frame.reserve(512);
  if (cmd.encode(&frame) != 0) return kRegEncode;
  if (listener) listener_ = std::move(listener);
  std::int32_t rc = sendTransOnQueue(Bytes(frame.begin(), frame.end()), kRoleRegister, op, 0);
  // A refused send leaves the flow at no step.
  if (rc != 0) operationType_ = 0;
  return rc;
}

std::int32_t GantHelper::askOnQueue(std::uint16_t command, std::int32_t op,
                                    const std::string& phone, std::uint32_t accType,
                                    const std::string* openAppid, const std::string* openId,
                                    const std::string* accessToken,
                                    std::shared_ptr<GantListener> listener, bool records) {
  LANTREL_DCHECK_ON(runChecker_);
  if (inProgress_) {
    TESSEL_LOG(2, "Has in Process, return error");
    return kRegBusy;
  }
  if (phone.empty()) {
    TESSEL_LOG(2, "check phone and ID account fail");
    return kRegBusy;
  }
  if (!listener) {
    TESSEL_LOG(2, "listener is nil");
    return kRegInvalid;
  }
  auto& info = platform_info_shared();
  Tessel64_RegisterCmd_Ask cmd(command, command != 0x40);
  cmd.dwAccType = 0;
  cmd.phoneNo = phone;
  cmd.appVer = appVersion_;
  cmd.appName = Tessel64_TesselPlatformInfo::appMainBundleIndentify();
  cmd.osVer = info.iosVer();
  auto guid = info.guid();
  cmd.guid.assign(guid.begin(), guid.end());
  cmd.dwCountry = country_.load();
  cmd.dwLang = language_.load();
  cmd.dwSdkAppid = appid_;
  if (records) {
    if (accType != 0) {
      RegBytes v;
      append_be(&v, accType, 4);
      cmd.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(0x02, &v));
    }
    const std::string* texts[] = {openAppid, openId, accessToken};
    for (std::uint16_t tag = 3; tag <= 5; ++tag) {
      const std::string* t = texts[tag - 3];
      if (t && !t->empty()) {
        RegBytes v(t->begin(), t->end());
        cmd.arrReqTlvs.push_back(std::make_shared<Tessel64_RegTlv_Buff>(tag, &v));
      }
    }
  }
  std::int32_t rc = sendRegOnQueue(cmd, op, std::move(listener));
  if (rc == 0) account_ = phone;
  return rc;
}

std::int32_t GantHelper::askCode(const char* entry, std::uint16_t command, std::int32_t op,
                                 const std::string& phone, std::uint32_t accType,
                                 const std::string* openAppid, const std::string* openId,
                                 const std::string* accessToken,
                                 std::shared_ptr<GantListener> listener, bool records) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    TESSEL_LOG(3, "%s", entry);
    rc = askOnQueue(command, op, phone, accType, openAppid, openId, accessToken,
                    std::move(listener), records);
  });
  return rc;
}

namespace {

bool openFormValid(std::uint32_t accType, const std::string& a, const std::string& b,
                   const std::string& c) {
  return accType != 0 && !a.empty() && !b.empty() && !c.empty();
}

}  // namespace

std::int32_t GantHelper::GantPwdRegAskCode(const std::string& phone,
                                           std::shared_ptr<GantPwdRegListener> listener) {
  return askCode("GantPwdRegAskCode enter", 0x31, 6, phone, 0, nullptr, nullptr, nullptr, listener,
                 true);
}

std::int32_t GantHelper::GantPwdRegAskCode(const std::string& phone, std::uint32_t accType,
                                           const std::string& openAppid, const std::string& openId,
                                           const std::string& accessToken,
                                           std::shared_ptr<GantPwdRegListener> listener) {
  if (!openFormValid(accType, openAppid, openId, accessToken)) return kRegInvalid;
  return askCode("GantPwdRegAskCode enter", 0x31, 6, phone, accType, &openAppid, &openId,
                 &accessToken, listener, true);
}

std::int32_t GantHelper::GantSmsRegAskCode(const std::string& phone,
                                           std::shared_ptr<GantSmsRegListener> listener) {
  return askCode("registerSubmitPhoneNo enter", 0x21, 14, phone, 0, nullptr, nullptr, nullptr,
                 listener, true);
}

std::int32_t GantHelper::GantSmsRegAskCode(const std::string& phone, std::uint32_t accType,
                                           const std::string& openAppid, const std::string& openId,
                                           const std::string& accessToken,
                                           std::shared_ptr<GantSmsRegListener> listener) {
  if (!openFormValid(accType, openAppid, openId, accessToken)) return kRegInvalid;
  return askCode("registerSubmitPhoneNo enter", 0x21, 14, phone, accType, &openAppid, &openId,
                 &accessToken, listener, true);
}

std::int32_t GantHelper::GantPwdResetAskCode(const std::string& phone,
                                             std::shared_ptr<GantPwdResetListener> listener) {
  return askCode("GantPwdResetAskCode enter", 0x40, 10, phone, 0, nullptr, nullptr, nullptr,
                 listener, false);
}

namespace {

// The re-ask, verify and commit checks: the flow at one of `allowed` and nothing out.
bool atStep(bool inProgress, std::int32_t op, std::initializer_list<std::int32_t> allowed) {
  if (inProgress) return false;
  for (std::int32_t a : allowed) {
    if (a == op) return true;
  }
  return false;
}

// The re-ask and verify checks of the flow whose first step is `first`: at its first or its
// re-asked step, and (the SMS registration) holding the token its first reply gave.
bool codeStepReady(bool inProgress, std::int32_t op, std::int32_t first, bool noToken) {
  if (!atStep(inProgress, op, {first, first + 1})) {
    TESSEL_LOG(2, "Has in Process, return error");
    return false;
  }
  if (first == 14 && noToken) {
    TESSEL_LOG(2, "Token error, return error");
    return false;
  }
  return true;
}

}  // namespace

#define GANT_REASK(Name, Listener, First, Command)                                    \
  std::int32_t GantHelper::Name(std::shared_ptr<Listener> listener) {                 \
    std::int32_t rc = kRegBusy;                                                       \
    onRunQueue([&] {                                                                  \
      TESSEL_LOG(3, "%s enter", #Name);                                               \
      if (!codeStepReady(inProgress_, operationType_, First, token_.empty())) return; \
      Tessel64_RegisterCmd_ReAsk cmd(Command);                                        \
      cmd.tokenData.assign(token_.begin(), token_.end());                             \
      rc = sendRegOnQueue(cmd, First + 1, listener);                                  \
    });                                                                               \
    return rc;                                                                        \
  }

GANT_REASK(GantPwdRegReaskCode, GantPwdRegListener, 6, 0x34)
GANT_REASK(GantPwdResetReaskCode, GantPwdResetListener, 10, 0x41)
GANT_REASK(GantSmsRegReaskCode, GantSmsRegListener, 14, 0x24)
#undef GANT_REASK

#define GANT_VERIFY(Name, Listener, First, Command)                                            \
  std::int32_t GantHelper::Name(const std::string& code, std::shared_ptr<Listener> listener) { \
    std::int32_t rc = kRegBusy;                                                                \
    onRunQueue([&] {                                                                           \
      TESSEL_LOG(3, "%s enter", #Name);                                                        \
      if (!codeStepReady(inProgress_, operationType_, First, token_.empty())) return;          \
      TESSEL_LOG(4, "0x%x Token is %zu bytes", Command, token_.size());                        \
      Tessel64_RegisterCmd_Verify cmd(Command);                                                \
      cmd.tokenData.assign(token_.begin(), token_.end());                                      \
      cmd.msgCode = code;                                                                      \
      rc = sendRegOnQueue(cmd, First + 2, listener);                                           \
      code_ = code;                                                                            \
    });                                                                                        \
    return rc;                                                                                 \
  }

GANT_VERIFY(GantPwdRegVerifyCode, GantPwdRegListener, 6, 0x35)
GANT_VERIFY(GantPwdResetVerifyCode, GantPwdResetListener, 10, 0x42)
GANT_VERIFY(GantSmsRegVerifyCode, GantSmsRegListener, 14, 0x25)
#undef GANT_VERIFY

std::int32_t GantHelper::GantPwdRegCommit(const std::string& password,
                                          std::shared_ptr<GantPwdRegListener> listener) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    TESSEL_LOG(3, "GantPwdRegCommit enter");
    if (!atStep(inProgress_, operationType_, {8})) {
      TESSEL_LOG(2, "Has in Process, return error");
      return;
    }
    Tessel64_RegisterCmd_0x36 cmd;
    cmd.tokenData.assign(token_.begin(), token_.end());
    cmd.msgCode = code_.value_or("");
    cmd.userPwd = password;
    rc = sendRegOnQueue(cmd, 9, listener);
  });
  return rc;
}

std::int32_t GantHelper::GantPwdResetCommit(const std::string& password,
                                            std::shared_ptr<GantPwdResetListener> listener) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    TESSEL_LOG(3, "GantPwdResetCommit enter");
    if (!atStep(inProgress_, operationType_, {12})) {
      TESSEL_LOG(2, "Has in Process, return error");
      return;
    }
    if (!code_) return;
    Tessel64_RegisterCmd_0x43 cmd;
    cmd.tokenData.assign(token_.begin(), token_.end());
    cmd.msgCode = *code_;
    cmd.userPwd = password;
    rc = sendRegOnQueue(cmd, 13, listener);
  });
  return rc;
}

std::int32_t GantHelper::GantSmsRegCommit(std::shared_ptr<GantSmsRegListener> listener) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    TESSEL_LOG(3, "registerCommit enter");
    if (!atStep(inProgress_, operationType_, {16})) {
      TESSEL_LOG(2, "Has in Process, return error");
      return;
    }
    Tessel64_RegisterCmd_0x26 cmd;
    cmd.tokenData.assign(token_.begin(), token_.end());
    cmd.msgCode = code_.value_or("");
    char pw[16];
    if (!random_alnum(pw, sizeof pw)) {
      rc = kRegEncode;
      return;
    }
    cmd.mPassWord.assign(pw, pw + sizeof pw);
    rc = sendRegOnQueue(cmd, 17, listener);
  });
  return rc;
}

std::int32_t GantHelper::strAccountRegOnQueue(const std::string& account,
                                              const std::string& password, std::uint32_t accType,
                                              const std::string* openAppid,
                                              const std::string* openId,
                                              const std::string* accessToken,
                                              std::shared_ptr<GantStrAccountRegListener> listener) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(3, "GantStrAccountReg enter, account of %zu bytes", account.size());
  if (inProgress_) {
    TESSEL_LOG(2, "Has in Process, return error");
    return kRegBusy;
  }
  long accountUnits = utf16Units(account);
  if (accountUnits < 1 || accountUnits > 24) {
    TESSEL_LOG(2, "check account fail");
    return kRegInvalid;
  }
  long passwordUnits = utf16Units(password);
  if (passwordUnits < 8 || passwordUnits > 16) {
    TESSEL_LOG(2, "check password failed");
    return kRegInvalid;
  }
  if (!listener) {
    TESSEL_LOG(2, "listener is nil");
    return kRegInvalid;
  }
  std::string lowered = platform::asciiLower(account);
  std::int32_t rc = askOnQueue(0x61, 18, lowered, accType, openAppid, openId, accessToken,
                               std::move(listener), true);
  if (rc == 0) {
    password_ = password;
    account_ = lowered;
  }
  return rc;
}

std::int32_t GantHelper::GantStrAccountReg(const std::string& account, const std::string& password,
                                           std::shared_ptr<GantStrAccountRegListener> listener) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    rc = strAccountRegOnQueue(account, password, 0, nullptr, nullptr, nullptr, listener);
  });
  return rc;
}

std::int32_t GantHelper::GantStrAccountReg(const std::string& account, const std::string& password,
                                           std::uint32_t accType, const std::string& openAppid,
                                           const std::string& openId,
                                           const std::string& accessToken,
                                           std::shared_ptr<GantStrAccountRegListener> listener) {
  if (!openFormValid(accType, openAppid, openId, accessToken)) return kRegInvalid;
  std::int32_t rc = kRegBusy;
  onRunQueue([&] {
    rc = strAccountRegOnQueue(account, password, accType, &openAppid, &openId, &accessToken,
                              listener);
  });
  return rc;
}

std::int32_t GantHelper::strCommitOnQueue(const std::string& password, std::uint64_t salt,
                                          const Bytes& token,
                                          std::shared_ptr<GantStrAccountRegListener> listener) {
  LANTREL_DCHECK_ON(runChecker_);
  TESSEL_LOG(3, "GantStrAccountRegCommit enter");
  if (!atStep(inProgress_, operationType_, {18})) {
    TESSEL_LOG(2, "Has in Process, return error");
    return kRegBusy;
  }
  if (token.empty()) return kRegBusy;
  Tessel64_RegisterCmd_0x66 cmd;
  cmd.tokenData.assign(token.begin(), token.end());
  cmd.ddwSalt = salt;
  cmd.userPassword = password;
  return sendRegOnQueue(cmd, 19, std::move(listener));
}

std::int32_t GantHelper::GantStrAccountRegCommit(
    const std::string& password, std::uint64_t salt, const Bytes& token,
    std::shared_ptr<GantStrAccountRegListener> listener) {
  std::int32_t rc = kRegBusy;
  onRunQueue([&] { rc = strCommitOnQueue(password, salt, token, listener); });
  return rc;
}

// ---- replies (run queue) --------------------------------------------------------------------

GantHelper::Notify GantHelper::regReplyOnQueue(std::int32_t op, const Bytes& data) {
  LANTREL_DCHECK_ON(runChecker_);
  std::shared_ptr<GantListener> listener = listener_;
  const std::uint8_t* cur = data.data();
  std::int32_t left = static_cast<std::int32_t>(data.size());
  std::unique_ptr<Tessel64_RegisterCmd> cmd;
  Tessel64_RegisterCmd_Ask* ask = nullptr;
  Tessel64_RegisterCmd_ReAsk* reask = nullptr;
  static constexpr std::uint16_t kCommands[] = {0x31, 0x34, 0x35, 0x36, 0x40, 0x41, 0x42,
                                                0x43, 0x21, 0x24, 0x25, 0x26, 0x61, 0x66};
  const std::uint16_t command = kCommands[op - 6];
  const int step = op <= 17 ? stepOf(op) : -1;
  if (op == 18 || step == 0) {
    auto a = std::make_unique<Tessel64_RegisterCmd_Ask>(command, command != 0x40);
    ask = a.get();
    cmd = std::move(a);
  } else if (step == 1) {
    auto r = std::make_unique<Tessel64_RegisterCmd_ReAsk>(command);
    reask = r.get();
    cmd = std::move(r);
  } else if (step == 2) {
    cmd = std::make_unique<Tessel64_RegisterCmd_Verify>(command);
  } else if (step == 3) {
    auto c = std::make_unique<Tessel64_RegisterCmd_Commit>(command);
    c->msgCode = code_.value_or("");
    cmd = std::move(c);
  } else {
    cmd = std::make_unique<Tessel64_RegisterCmd_0x66>();
  }
  if (cmd->decode(&cur, &left) != 0) {
    std::string text = cmd->returnInfo;
    return [op, listener, text] {
      if (!answerRegFailure(op, listener, nullptr, false)) {
        TESSEL_LOG(3, "Reg reply of type %d undecodable, return:%s", op, text.c_str());
      }
    };
  }
  TESSEL_LOG(4, "Reg rsp cmd=0x%x, replayCode=%u", cmd->wCmd, cmd->cReplayCode);
  GantErrInfo err;
  err.dwErrorCode = cmd->cReplayCode;
  err.sErrorMsg = cmd->noticeInfo;
  if (cmd->cReplayCode != 0) {
    return [op, listener, err] {
      if (!answerRegFailure(op, listener, &err, false)) {
        TESSEL_LOG(3, "no fail message for type %d, code %d", op, err.dwErrorCode);
      }
    };
  }
  GantUserInfo user;
  user.identifier = account_;
  user.accountType = 0;
  if (op == 18) {
    token_.assign(cmd->tokenData.begin(), cmd->tokenData.end());
    std::uint64_t salt = ask->ddwSalt;
    Bytes token = token_;
    std::string password = password_;
    return [this, op, listener, salt, token, password] {
      auto l = std::dynamic_pointer_cast<GantStrAccountRegListener>(listener);
      std::int32_t rc = strCommitOnQueue(password, salt, token, l);
      if (rc != 0) {
        // The commit cannot go: the caller hears the refusal once, and the flow ends.
        TESSEL_LOG(2, "string-account commit refused %d", rc);
        password_.clear();
        listener_.reset();
        GantErrInfo refused;
        refused.dwErrorCode = rc;
        if (!answerRegFailure(op, listener, &refused, false)) {
          TESSEL_LOG(3, "no OnStrAccountRegFail, code %d", rc);
        }
      }
    };
  }
  if (op == 19) {
    password_.clear();
    return [listener, user] {
      auto* l = regAs<GantStrAccountRegListener>(listener);
      if (!l || !l->OnStrAccountRegSuccess(user))
        TESSEL_LOG(3, "OnStrAccountRegSuccess reply code 0");
    };
  }
  if (step == 0 || step == 1 || step == 2) {
    token_.assign(cmd->tokenData.begin(), cmd->tokenData.end());
  }
  if (op == 17) platform_info_shared().setSmsVerifyLoginPhone(account_);
  std::uint32_t next = ask ? ask->wNextResendTime : reask ? reask->wNextResendTime : 0;
  std::uint32_t total = ask ? ask->wTotalTimeOver : reask ? reask->wTotalTimeOver : 0;
  return [op, step, listener, user, next, total] {
    auto run = [&](auto* l, const auto& fam) {
      if (!l) return false;
      switch (step) {
        case 0:
          return (l->*fam.ask)(next, total);
        case 1:
          return (l->*fam.reask)(next, total);
        case 2:
          return (l->*fam.verify)();
        default:
          return (l->*fam.commit)(user);
      }
    };
    bool answered = false;
    if (op <= 9)
      answered = run(regAs<GantPwdRegListener>(listener), kPwdReg);
    else if (op <= 13)
      answered = run(regAs<GantPwdResetListener>(listener), kPwdReset);
    else
      answered = run(regAs<GantSmsRegListener>(listener), kSmsReg);
    if (!answered) TESSEL_LOG(3, "no success message for type %d", op);
  };
}

}  // namespace gant
