#include "harl/net/HttpEngineEx.h"

#include <algorithm>

#include "harl/base/HarlLog.h"
#include "harl/net/HarlLinkNeighbours.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/IHarlDataDelegate.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/TcpConnect.h"

namespace harl {
namespace {

constexpr char kHttpExNetTag[] = "@NN";
constexpr char kHttpExConnTag[] = "@NC";
constexpr char kHttpExHello[] = "Heartbeat.Alive";

}  // namespace

HarlHttpEngineEx::HarlHttpEngineEx(IHarlLinkNeighbours* neighbours, const HarlParamMgr* params,
                                   platform::Clock* clock)
    : n_(neighbours), params_(params), engine_(this, params, clock) {}

HarlHttpEngineEx::~HarlHttpEngineEx() {
  event_ = nullptr;
  engine_.ClearConns();
}

void HarlHttpEngineEx::setEvent(IHarlHttpEngineExEvent* event) {
  LANTREL_DCHECK_ON(checker_);
  event_ = event;
}

void HarlHttpEngineEx::setDataDelegate(IHarlDataDelegate* dataDelegate) {
  LANTREL_DCHECK_ON(checker_);
  dataDelegate_ = dataDelegate;
}

bool HarlHttpEngineEx::isConnecting() {
  LANTREL_DCHECK_ON(checker_);
  return state_ == 1;
}
bool HarlHttpEngineEx::isConnected() {
  LANTREL_DCHECK_ON(checker_);
  return state_ == 2;
}
std::string HarlHttpEngineEx::host() {
  LANTREL_DCHECK_ON(checker_);
  return host_;
}
std::int32_t HarlHttpEngineEx::port() {
  LANTREL_DCHECK_ON(checker_);
  return port_;
}
std::int32_t HarlHttpEngineEx::tryCount() {
  LANTREL_DCHECK_ON(checker_);
  return tries_;
}

void HarlHttpEngineEx::buildHttpConnect(bool isWifi, bool isChangeIP) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kHttpExConnTag, "Http engineEx - build connect start");
  state_ = 1;
  tags_.clear();
  if (event_ != nullptr) event_->onHttpConnectStart();
  isWifi_ = isWifi;
  helloSeq_ = 0;
  if (isChangeIP && n_->HasValidAddress_Http()) {
    n_->InvalidateCurrAddr_Http();
  } else {
    tries_ = 0;
    n_->ResetAddressValid_Http();
    n_->ResetAddressIndex_Http();
  }
  if (!doConnect()) {
    state_ = 0;
    tags_.clear();
    if (event_ != nullptr) event_->onHttpConnectEnd(false);
  }
}

bool HarlHttpEngineEx::doConnect() {
  LANTREL_DCHECK_ON(checker_);
  if (!n_->HasValidAddress_Http() || tries_ >= kMaxTries) return false;
  ++tries_;
  ServerAddress address = n_->GetAddressAndRecordIt_Http();
  std::string ip;
  std::uint32_t testPort = 0;
  if (n_->LoadTestServerConfig(&ip, &testPort)) {
    address.ip = ip;
    address.port = static_cast<std::int32_t>(testPort);
    HARL_LOG(1, kHttpExNetTag, "load sso ip and port for http from sso_config.txt ok!");
  }
  host_ = address.ip;
  port_ = address.port;
  HARL_LOG(1, kHttpExNetTag, "## [conn begin] HTTP Connecting to sso(i=%d),%s:%d-%s:%s", tries_,
           host_.c_str(), port_, isWifi_ ? "wifi" : "xg", n_->GetCurrentNetworkName().c_str());
  std::string proxyHost;
  int proxyPort = 0;
  if (HarlTcpConnect::LookUpHttpProxy(host_, &proxyHost, &proxyPort)) {
    HARL_LOG(1, kHttpExNetTag, "## Http proxy setting, host:%s, port:%d", proxyHost.c_str(),
             proxyPort);
  } else {
    HARL_LOG(1, kHttpExNetTag, "## Http proxy setting: none");
  }
  engine_.PrepareConns(host_, port_, address.timeout);
  HarlHttpConnect::startPrintHttpLog();
  preSendPending_ = true;
  helloSent_ = false;
  helloSeq_ = 0;
  SendHelloPacket();
  return true;
}

void HarlHttpEngineEx::SendHelloPacket() {
  LANTREL_DCHECK_ON(checker_);
  if (helloSent_ || !needHello_) return;
  const std::int32_t seq = n_->getNextSeq();
  std::string frame;
  if (!n_->BuildHelloPacket(seq, &frame)) return;
  helloSeq_ = seq;
  CHttpRequestSO request;
  request.Set(1, std::string(), {}, frame);
  request.timeout = params_->pingTimeout();
  request.seq = seq;
  request.cmd = kHttpExHello;
  const int tag = engine_.HttpRequest(request);
  if (tag > 0) {
    tags_.insert(tag);
    helloSent_ = true;
  }
}

void HarlHttpEngineEx::SendPacket() {
  LANTREL_DCHECK_ON(checker_);
  if (dataDelegate_ == nullptr || dataDelegate_->HasPacketToSend() == nullptr) return;
  if (engine_.PrepareConn() == nullptr) return;
  IHarlDataDelegate::OutPacket out;
  if (!dataDelegate_->onToSendPacket(kHarlChannelHttp, &out) || out.frame.empty()) return;
  CHttpRequestSO request;
  request.Set(1, std::string(), {}, out.frame);
  request.timeout = std::max(out.timeout, kMinPacketTimeout);
  request.seq = out.seq;
  request.cmd = out.command;
  request.description = out.description;
  const int tag = engine_.HttpRequest(request);
  if (tag > 0) {
    tags_.insert(tag);
    dataDelegate_->OnPacketSent(kHarlChannelHttp, out.ticket,
                                static_cast<std::uint32_t>(out.frame.size()));
  } else {
    // The idle connection was there a moment ago; the taken packet goes back to its queue.
    dataDelegate_->OnPacketSendFail(kHarlChannelHttp, out.seq);
  }
}

void HarlHttpEngineEx::clearHttpConnect(std::int32_t reason) {
  LANTREL_DCHECK_ON(checker_);
  if (state_ == 0) return;
  HARL_LOG(1, kHttpExNetTag, "## HTTP clear connect");
  engine_.ClearConns();
  tags_.clear();
  helloSeq_ = 0;
  state_ = 0;
  if (event_ != nullptr) event_->onHttpDisConnect();
}

void HarlHttpEngineEx::onHttpEngineConnOk() {
  LANTREL_DCHECK_ON(checker_);
  SendHelloPacket();
  if (preSendPending_) {
    preSendPending_ = false;
    if (event_ != nullptr) event_->onHttpPreSendData();
  }
  if (dataDelegate_ != nullptr) dataDelegate_->TrySendQueue();
}

void HarlHttpEngineEx::onHttpEngineResponse(const CHttpResponseSO& response, int turnaroundMs,
                                            int tag) {
  LANTREL_DCHECK_ON(checker_);
  if (state_ == 0) {
    HARL_LOG(1, kHttpExNetTag,
             "http eingineEx is idle, no handle for resp, origSeq:%d, ret:%d, tag:%d", response.seq,
             response.errorCode, tag);
    return;
  }
  if (tags_.erase(tag) == 0) {
    HARL_LOG(1, kHttpExNetTag, "http eingineEx, no handle for resp tag, origSeq:%d, ret:%d, tag:%d",
             response.seq, response.errorCode, tag);
    return;
  }
  if (checkHelloPacketResp(response, turnaroundMs)) {
    HARL_LOG(1, kHttpExNetTag, "http eingineEx, hello packet handle end");
    return;
  }
  if (dataDelegate_ == nullptr) return;
  if (response.errorCode != 0) {
    dataDelegate_->OnPacketSendFail(kHarlChannelHttp, response.seq);
    return;
  }
  dataDelegate_->onRecvPacket(kHarlChannelHttp, response.body);
}

bool HarlHttpEngineEx::checkHelloPacketResp(const CHttpResponseSO& response, int turnaroundMs) {
  LANTREL_DCHECK_ON(checker_);
  if (helloSeq_ == 0 || helloSeq_ != response.seq) return false;
  helloSeq_ = 0;
  if (response.errorCode == 0 && n_->CanParseRespPacket(response.body)) {
    if (state_ == 1) {
      state_ = 2;
      HarlHttpConnect::stopPrintHttpLog();
      HARL_LOG(1, kHttpExNetTag, "## [conn end] HTTP Connect ok,%s:%d", host_.c_str(), port_);
      if (event_ != nullptr) event_->onHttpConnectEnd(true);
    }
    return true;
  }
  HARL_LOG(1, kHttpExNetTag, "## [conn end] HTTP Connect fail, hello packet error, ret:%d:%s",
           response.errorCode, response.errorText.c_str());
  nextAddressAfterFailure();
  return true;
}

void HarlHttpEngineEx::onHttpEngineFirstConnFail(std::int32_t state) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kHttpExNetTag, "## [conn end] HTTP Connect fail, conn error, state:%d", state);
  nextAddressAfterFailure();
}

void HarlHttpEngineEx::nextAddressAfterFailure() {
  state_ = 1;
  tags_.clear();
  engine_.ClearConns();
  if (event_ != nullptr) event_->onHttpSigleDisConnect();
  n_->InvalidateCurrAddr_Http();
  if (!doConnect()) {
    tags_.clear();
    state_ = 0;
    if (event_ != nullptr) event_->onHttpConnectEnd(false);
  }
}

}  // namespace harl
