#pragma once
// The protocol engine of one login process: builds each login step into one ticket-login packet
// (command word 0x837), hands it to the socket adapter, reads the reply into its two TLV stores
// and reports the outcome to its delegate (the login process).
//
// Request packet (big-endian):
//   0 u8 0x02 · 1 u16 packet length (= 55 + public-key length + ciphertext length) ·
//   3 client head (29 bytes, Tessel64_OstrelPkgHead.h) · 32 u8 1 · 33 u8 key mode ·
//   34 16-byte random key (sKey) · 50 u8 0x01 u8 0x02 · 52 u16 public-key length ·
//   54 public key · ciphertext · u8 0x03
// Key mode 1: the body under the platform's key-agreement share key, the client public key sent.
// Key mode 2 (the process is in ECDH-back mode): the body under sKey, no public key.
// Body: u16 sub-command · u16 TLV count · TLVs. The ciphertext must fit kBodyCipherLimit bytes.
//
// Reply packet: 0 u8 0x02 · 1 u16 packet length · 3 server head (17) · ciphertext · u8 0x03;
// the first 20 bytes are read first (tag 1), the rest as a second read (tag 2). The body opens
// under the share key or else under the request's sKey: u16 sub-command · u8 reply code · TLV
// list (TlvListReader.h). A 0x146 counts only when this reply carries it.
//
// Steps (nowFunction): 1 password login (sub-command 9), 2 image-code answer (2), 3 new image (3),
// 4 account-name lookup (25), 5 signature exchange (15), 9 SMS code resend (8), 12 SMS-login
// account check (17), 13 SMS-login code check (18), 14 SMS-login code resend (19).
// States: Idle (nowFunction 0) → a request sets nowFunction and asks for 20 bytes → AwaitHead →
// AwaitBody → Idle on a reply, an unusable reply or a final network failure (each reported to
// the delegate once). A network failure resends the login or the lookup once (retryTimes 1);
// host or network unreachable never resends. Reports while Idle are dropped.
//
// Filing (addBasicTlv): 0x17 sets the server-time offset and client address, then the basic
// store; 0x130 sets the offset only; 0x11d goes to the result store under its own app id; the
// signature tags (kResultTags) to the result store under the destination app id; every other tag
// to the basic store, replacing an older one.
//
// Threads: the login run queue. With a queue set (setProtocolDispatchQueue) every adapter report
// is posted to it; without one reports run on the caller's thread (tests). Statistics durations
// run on the monotonic clock; the server-time offset uses the clock's wall time.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/Tessel64_MemSig.h"
#include "login/Tessel64_OstrelPkgHead.h"
#include "login/Tessel64_SocketNetworkAdapter.h"
#include "login/tlv/TlvListReader.h"
#include "platform/ThreadChecker.h"

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

namespace gant {

// The error record handed with every failure.
struct Tessel64_OstrelErrInfo {
  std::uint32_t dwErrorCode = 0;
  std::string sErrorTitle;
  std::string sErrorMsg;
  std::uint16_t wErrorAddType = 0;
  std::string sErrorAdd;
  std::uint32_t wErrorCode() const { return dwErrorCode; }
};

// The mobile-phone information of an SMS prompt.
struct Tessel64_OstrelMbPhoneInfo {
  std::string sProtectInfo, sCountryCode, sPhoneNo;
  std::uint32_t dwMbPhoneStatus = 0;
  std::uint16_t wAvailMsgCnt = 0, wTimeLimit = 0, wMbGuideType = 0;
  std::string sMbGuideMsg;
  std::uint16_t wMbGuideInfoType = 0;
  std::string sMbGuideInfo, sUnionVerifyUrl;
};

// The step statistics of one request.
struct TesselStepInfo {
  std::uint16_t wCmd = 0, wSubCmd = 0;
  std::int16_t wRst = 0;
  std::uint32_t dwUsed = 0, dwCalUsed = 0;
  std::uint16_t wTry = 0;
  char acHostName[32] = {};
  char acHostIp[32] = {};
  std::uint16_t wPort = 0;
  std::uint8_t cConn = 0, cNetType = 0, cNetwork = 0;
  char acErrorStr[64] = {};
  std::uint16_t wSendDataLen = 0, wResvDataLen = 0;
};

// What the protocol reports to (the login process).
class Tessel64_OstrelSelfCallBackProcotol {
 public:
  virtual ~Tessel64_OstrelSelfCallBackProcotol() = default;
  virtual void protocolLoginSuccess() = 0;
  virtual void protocolLoginFailed(std::int32_t result, const Tessel64_OstrelErrInfo& err) = 0;
  virtual void protocolLoginError(std::int32_t result, const Tessel64_OstrelErrInfo& err) = 0;
  virtual void protocolShowPicture() = 0;
  virtual void protocolRefreshPictureSucc() = 0;
  virtual void protocolInputSmsCodeBySmsVerifyLogin(std::int32_t refreshFlag) = 0;
  virtual void protocolSetPwdFlag(std::int8_t pwdFlag) = 0;
  virtual void networkInfo(const TesselStepInfo& info) = 0;
  // A user login process answers these; other delegates keep the defaults.
  virtual bool isUserLoginProcess() const { return false; }
  virtual bool isEcdhBack() const { return false; }
  virtual void setEcdhBackSig(const std::vector<std::uint8_t>& sig) {}
};

class Tessel64_OstrelProtocol : public Tessel64_SocketNetworkAdapterProtocol,
                                public TlvFilingSink,
                                public std::enable_shared_from_this<Tessel64_OstrelProtocol> {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using RandomSource = std::function<void(std::uint8_t*, std::size_t)>;

  // A request body under construction (defined in the .cc).
  struct Request;

  static constexpr std::uint16_t kLoginCommand = 0x837;
  static constexpr std::size_t kBodyCipherLimit = 10240;
  static constexpr std::int32_t kSent = 0;
  static constexpr std::int32_t kCannotBuild = 4;
  static constexpr std::int32_t kNoConnection = 5;  // no transport could be made
  enum Step : std::int32_t {
    kStepNone = 0,
    kStepLogin = 1,
    kStepCheckPic = 2,
    kStepRefreshPic = 3,
    kStepGetRandSalt = 4,
    kStepExchangeSig = 5,
    kStepRefreshSms = 9,
    kStepSmsCheckAccount = 12,
    kStepSmsCheckCode = 13,
    kStepSmsRefreshCode = 14,
  };
  // Results reported to the delegate.
  static constexpr std::int32_t kResultNetwork = 1;
  static constexpr std::int32_t kResultUnreachable = 5;
  static constexpr std::int32_t kResultBadReply = 6;
  static constexpr std::int32_t kResultEcdhDisabled = 256;

  // `delegate` owns the protocol and outlives it. `clock` (null: the process clock) runs the
  // statistics and the server-time offset.
  static std::shared_ptr<Tessel64_OstrelProtocol> initWithClientVer(
      std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
      Tessel64_OstrelSelfCallBackProcotol* delegate, platform::Clock* clock = nullptr);
  ~Tessel64_OstrelProtocol() override;

  bool resetProtocol();
  void setSrcAppid(std::uint32_t srcAppid, std::uint32_t srcSubAppid, std::uint32_t dstAppid,
                   std::uint32_t dstSubAppid);
  void setPkgHeadUin(std::uint64_t uin);
  std::uint64_t pkgHeadUin() const { return pkgHead_.pkgUin(); }
  void setOtherAppidList(const std::vector<std::uint32_t>& appids, std::uint32_t num,
                         std::uint32_t bitmap);
  // The queue adapter reports are posted to (must outlive the protocol; null: inline).
  void setProtocolDispatchQueue(platform::SerialQueue* queue);

  // ---- request steps: kSent, kCannotBuild or kNoConnection (nothing sent) ----
  std::int32_t loginWithPasswd(const Tessel64_MemSig& tgtgt, const std::optional<Bytes>& noPicSig,
                               std::int8_t loginFlag);
  std::int32_t checkPic();
  std::int32_t refreshPic();
  std::int32_t getRandSalt();
  std::int32_t exchangeSig(const Tessel64_MemSig& tgtgt, const std::optional<Bytes>& noPicSig);
  std::int32_t refreshSmsCode();
  std::int32_t checkSmsVerifyLoginAccount();
  std::int32_t checkSmsVerifyLoginCode();
  std::int32_t refreshSmsVerifyLoginCode();

  // The TGTGT (A1) signature of a 16-byte password digest. False without an output or without a
  // 0x100 in the basic store.
  bool genTGTGTbyPasswd(const std::uint8_t passwdMd5[16], std::uint8_t flag, Tessel64_MemSig* out,
                        std::uint32_t sigSrc, std::uint64_t salt, const std::string& userId,
                        std::uint32_t last);

  // ---- stores ----
  bool addBasicTlv(TlvPtr tlv) override;
  TlvPtr basicTlvByTag(std::uint16_t tag) override;
  // app id ("%u") → record, for one signature tag; empty when none.
  std::map<std::string, TlvPtr> sigTlvDictByTag(std::uint16_t tag) const;
  const std::map<std::string, std::map<std::string, TlvPtr>>& reslutSigTlvList() const {
    return resultStore_;
  }
  std::uint8_t cReplyCode() const { return cReplyCode_; }
  std::int32_t replyCodeActionType() const { return replyCodeActionType_; }
  std::int8_t cRetryFlag() const { return cRetryFlag_; }
  void setCRetryFlag(std::int8_t flag) { cRetryFlag_ = flag; }
  std::int32_t nowFunction() const { return nowFunction_; }
  std::uint32_t dwDstSigAppid() const { return dwDstSigAppid_; }
  TesselAdapterParams paramDict() const;

  // ---- tests ----
  void setRandomSourceForTesting(RandomSource source) { random_ = std::move(source); }
  std::array<std::uint8_t, 16> sKeyForTesting() const { return sKey_; }
  std::array<std::uint8_t, 16> a1KeyForTesting() const { return a1Key_; }
  std::uint16_t retryTimesForTesting() const { return retryTimes_; }

  // ---- adapter reports ----
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const Bytes& data, long tag) override;
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const TesselSocketError& error) override;
  void onSocketDidDisconnect(Tessel64_SocketNetworkAdapter& adapter) override;
  void onSocket(Tessel64_SocketNetworkAdapter& adapter, const std::string& host,
                std::uint16_t port) override;

  // ---- TlvFilingSink ----
  void protocolSetPwdFlag(std::int8_t pwdFlag) override;
  void setEcdhBackSig(const TlvBytes& sig) override;

 private:
  Tessel64_OstrelProtocol(std::uint16_t clientVer, std::uint32_t pubNo, std::uint32_t clientType,
                          Tessel64_OstrelSelfCallBackProcotol* delegate, platform::Clock* clock);

  void addBasicTlvsAtCreation(std::uint16_t clientVer, std::uint32_t pubNo);
  // Starts a request: statistics, step, head, body prefix.
  void beginRequest(std::int32_t step, std::uint16_t subCmd, Request& req);
  // Frames, enciphers and hands the body to the adapter; kSent or kCannotBuild.
  std::int32_t finishRequest(Request& req);
  bool frame(const Bytes& body, Bytes* packet);
  void fillRandom(std::uint8_t* out, std::size_t n);
  void useTgtgtKey(const Tessel64_MemSig& tgtgt);
  std::int32_t loginOrExchange(bool login, const Tessel64_MemSig& tgtgt,
                               const std::optional<Bytes>& noPicSig, std::int8_t loginFlag);

  // Reports handled on the run queue.
  void handleRead(const Bytes& data, long tag);
  void handleNetworkError(const TesselSocketError& error);
  void handleReplyBody(const Bytes& data);
  void recvPkgError(const Bytes& data);
  void networkInfoReport(std::int16_t result, const char* errorText);
  void endRequest();
  Tessel64_OstrelErrInfo errInfoOfReply() const;
  void actOnReplyCode(std::uint16_t requestSubCmd, Tessel64_OstrelErrInfo err);
  void runOnQueue(std::function<void(Tessel64_OstrelProtocol&)> task);

  // `checker_` (the filing sink's): the run queue once one is set, else the first thread that
  // calls in.
  Tessel64_OstrelSelfCallBackProcotol* delegate_;
  platform::Clock* clock_;
  platform::SerialQueue* queue_ = nullptr;
  Tessel64_OstrelPkgHead pkgHead_;
  std::uint8_t cReplyCode_ = 0;
  std::int32_t replyCodeActionType_ = 0;
  std::map<std::string, TlvPtr> basicStore_;
  std::map<std::string, std::map<std::string, TlvPtr>> resultStore_;
  std::uint32_t dwSrcSigAppid_ = 0, dwSrcSigSubAppid_ = 0, dwDstSigAppid_ = 0,
                dwDstSigSubAppid_ = 0;
  std::shared_ptr<Tessel64_SocketNetworkAdapter> socketAdapter_;
  double timeOut_ = 10;
  std::array<std::uint8_t, 16> sKey_{};
  std::array<std::uint8_t, 16> a1Key_{};
  std::optional<Tessel64_MemSig> retryPara_;
  std::optional<Bytes> retryPara2_;
  std::int8_t cRetryFlag_ = 0;
  std::uint16_t retryTimes_ = 0;
  std::int32_t nowFunction_ = 0;
  std::uint16_t nowSubCmd_ = 0;
  std::string nowHost_;
  std::uint16_t nowPort_ = 0;
  std::int64_t startMs_ = 0;
  TesselStepInfo stInfo_;
  RandomSource random_;
};

}  // namespace gant
