#include "harl/net/TcpEngine.h"

#include <vector>

#include "harl/base/HarlLog.h"
#include "harl/base/HarlTimer.h"
#include "harl/net/CConfigModule.h"
#include "harl/net/HarlInvoker.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HavrelEventReporter.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/ServerListInfoTable.h"
#include "harl/net/ServerListModule.h"
#include "platform/RunLoopThread.h"

namespace harl {
namespace {

constexpr char kTcpEngineTag[] = "@NN";

}  // namespace

// --- The framework's modules ---

bool HarlTcpEngineModules::HasValidAddress() { return m_.servers->HasValidAddress(); }
ServerAddress HarlTcpEngineModules::GetCurrAddressAndRecordIt() {
  return m_.servers->GetCurrAddressAndRecordIt();
}
void HarlTcpEngineModules::InvalidateCurrAddr() { m_.servers->InvalidateCurrAddr(); }
void HarlTcpEngineModules::ResetAddressValid() { m_.servers->ResetAddressValid(); }
void HarlTcpEngineModules::ResetAddressIndex() { m_.servers->ResetAddressIndex(); }
std::int32_t HarlTcpEngineModules::GetMultiConn() { return m_.servers->GetMultiConn(); }
std::string HarlTcpEngineModules::GetCurrentNetworkName() {
  return m_.servers->GetCurrentNetworkName();
}
void HarlTcpEngineModules::OnConnectSuccess(const std::string& ip, std::int32_t port,
                                            std::int8_t protocol, std::int32_t connId) {
  if (m_.stats != nullptr) m_.stats->OnConnectSuccess(ip, port, protocol, connId);
}
void HarlTcpEngineModules::OnConnectFail(const std::string& ip, std::int32_t port,
                                         std::int8_t protocol, std::int32_t connId) {
  if (m_.stats != nullptr) m_.stats->OnConnectFail(ip, port, protocol, connId);
}
void HarlTcpEngineModules::startConnAndRecvEvent(int flag) {
  if (m_.reporter != nullptr) m_.reporter->startConnAndRecvEvent(flag);
}
void HarlTcpEngineModules::updateConnAndRecvEvent_ToConnTime() {
  if (m_.reporter != nullptr) m_.reporter->updateConnAndRecvEvent_ToConnTime();
}
void HarlTcpEngineModules::updateConnAndRecvEvent_Info1(const std::string& text) {
  if (m_.reporter != nullptr) m_.reporter->updateConnAndRecvEvent_Info1(text);
}
void HarlTcpEngineModules::updateConnAndRecvEvent(int state, const std::string& info2, bool ipEnd) {
  if (m_.reporter != nullptr) m_.reporter->updateConnAndRecvEvent(state, info2, ipEnd);
}
void HarlTcpEngineModules::updateConnAndRecvEvent_ConnSuccessTime() {
  if (m_.reporter != nullptr) m_.reporter->updateConnAndRecvEvent_ConnSuccessTime();
}
bool HarlTcpEngineModules::LoadTestServerConfig(std::string* ip, std::uint32_t* port,
                                                std::uint8_t* protocol) {
  return m_.config != nullptr && m_.config->LoadTestServerConfig(ip, port, protocol);
}
std::uint32_t HarlTcpEngineModules::AppId() { return m_.appId != nullptr ? m_.appId->appId : 0; }
std::string HarlTcpEngineModules::BundleVersion() { return HarlInvoker::GetBundleVersionText(); }
int HarlTcpEngineModules::NetworkType() {
  return m_.env != nullptr ? m_.env->currentNetWorkType() : 0;
}

// --- The engine ---

HarlTcpEngine::HarlTcpEngine(IHarlTcpEngineNeighbours* neighbours, const HarlParamMgr* params)
    : n_(neighbours), params_(params) {}

HarlTcpEngine::~HarlTcpEngine() {
  // Owned connections go silent first; nothing is reported from here.
  conn_ = nullptr;
  if (link_) link_->disConnect();
  for (auto& [id, c] : conns_) c->disConnect();
}

void HarlTcpEngine::release(std::unique_ptr<HarlTcpConnect> conn) {
  if (!conn) return;
  platform::RunLoopThread* loop = HarlThread();
  if (loop == nullptr) loop = platform::RunLoopThread::current();
  std::shared_ptr<HarlTcpConnect> shared(std::move(conn));
  // If the loop has shut down the task is dropped, and the connection with it.
  if (loop != nullptr) loop->post([shared] {});
}

void HarlTcpEngine::buildConnect(const std::string& reasonName, std::int32_t reason,
                                 std::int32_t source, bool isWifi, bool isChangeIP) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect start S conn");
  if (event_ != nullptr) event_->onConnectStart();
  if (reason == 13 || reason == 2) {
    n_->startConnAndRecvEvent(source == 2 ? 1 : 0);
    n_->updateConnAndRecvEvent_ToConnTime();
  }
  isWifi_ = isWifi;
  connReason_ = reasonName;

  SCONN_NUM_ = 1;
  PCONN_NUM_ = n_->GetMultiConn();
  if (PCONN_NUM_ == 1) SCONN_NUM_ = 51;
  HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect, SNUM:%d, PNUM:%d", SCONN_NUM_,
           PCONN_NUM_);
  iSConnCount_ = 1;
  iPConnCount_ = 0;
  state_ = 1;

  if (isChangeIP && n_->HasValidAddress()) {
    n_->InvalidateCurrAddr();
  }
  // Asked for the next server when the current one was the last valid one (a list replaced
  // with its marks kept does this): start the list over instead of failing without a try.
  if (!isChangeIP || !n_->HasValidAddress()) {
    iTConnCount_ = 0;
    n_->ResetAddressValid();
    n_->ResetAddressIndex();
  }
  // Attempts of an earlier build still in flight are dropped.
  for (auto& [id, c] : conns_) {
    c->disConnect();
    release(std::move(c));
  }
  conns_.clear();
  HarlTcpConnect::setUin(uin_);

  if (!doConnect() && state_ == 1) {
    state_ = 0;
    if (event_ != nullptr) event_->onConnectEnd(false);
  }
}

bool HarlTcpEngine::doConnect() {
  if (!n_->HasValidAddress() || iTConnCount_ >= kMaxAttempts) return false;
  if (event_ != nullptr) event_->onConnectAttempt();
  ++iTConnCount_;
  ServerAddress address = n_->GetCurrAddressAndRecordIt();
  std::int32_t id = iTConnCount_;
  auto conn = std::make_unique<HarlTcpConnect>(id, params_);
  conn->setDelegate(this);
  conn->setDataDelegate(dataDelegate_);
  HarlTcpConnect* raw = conn.get();
  conns_[id] = std::move(conn);

  std::string ip = address.ip;
  std::int32_t port = address.port;
  std::int8_t protocol = address.protocolType;
  std::string testIp;
  std::uint32_t testPort = 0;
  std::uint8_t testProtocol = 0;
  if (n_->LoadTestServerConfig(&testIp, &testPort, &testProtocol)) {
    HARL_LOG(1, kTcpEngineTag, "load sso ip and port from sso_config.txt ok!");
    ip = testIp;
    port = static_cast<std::int32_t>(testPort);
    protocol = static_cast<std::int8_t>(testProtocol);
  }
  std::string info = std::string(isWifi_ ? "wifi" : "xg") + ":" + n_->GetCurrentNetworkName() +
                     "-" + connReason_ + "-" + ServerAddress::SourceName(address.source) + "-" +
                     std::to_string(id);
  raw->connect(ip, port, protocol, address.timeout, isWifi_, info);
  return true;
}

void HarlTcpEngine::appendConnLog2(const std::string& text) {
  if (connLog2_.size() > kMaxConnLog2 - 1) return;
  connLog2_ += text;
  if (connLog2_.size() > kMaxConnLog2) connLog2_.resize(kMaxConnLog2);
}

void HarlTcpEngine::onConnect(std::int32_t connId, std::int32_t state,
                              std::optional<std::int64_t> exParam) {
  LANTREL_DCHECK_ON(checker_);
  HARL_LOG(1, kTcpEngineTag, "onConnect:%d,state:%d,p:%d", connId, state,
           static_cast<int>(exParam.value_or(0)));
  if (state > 1) {
    bool last = !n_->HasValidAddress() && conns_.size() < 2;
    n_->updateConnAndRecvEvent(state, connLog2_, last);
  }
  switch (state) {
    case 1: {
      if (connId == 1 && isConnLogReset_) {
        isConnLogReset_ = false;
        connLog1_ = std::to_string(n_->AppId()) + "|v20140624|";
        std::string bundle = n_->BundleVersion();
        if (!bundle.empty()) connLog1_ += bundle + "|";
        connLog1_ += std::to_string(n_->NetworkType()) + "|";
        connLog2_.clear();
        n_->updateConnAndRecvEvent_Info1(connLog1_);
      }
      auto it = conns_.find(connId);
      if (it != conns_.end()) {
        appendConnLog2(it->second->address() + ":" + std::to_string(it->second->port()) + "|");
      }
      break;
    }
    case 3:
      onConnected(connId);
      break;
    case 7:
      onSuccess(connId);
      break;
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
      onConnectFailHandle(connId, state);
      break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
      if (event_ != nullptr) event_->onConnectError(state);
      break;
    default:
      break;
  }
}

void HarlTcpEngine::onConnected(std::int32_t connId) {
  auto it = conns_.find(connId);
  if (it == conns_.end()) return;
  n_->updateConnAndRecvEvent_ConnSuccessTime();
  if (state_ == 1) {
    conn_ = it->second.get();
    if (event_ != nullptr) event_->onPreSendData(conn_->socketHandle());
  }
}

void HarlTcpEngine::onSuccess(std::int32_t connId) {
  auto it = conns_.find(connId);
  if (it == conns_.end()) return;
  HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect sucess, ip num:%d, success conn id:%d",
           iTConnCount_, connId);
  HarlTcpConnect& c = *it->second;
  n_->OnConnectSuccess(c.address(), c.port(), c.protocol(), connId);
  link_ = std::move(it->second);
  conn_ = link_.get();
  conns_.erase(it);
  for (auto& [id, other] : conns_) {
    other->disConnect();
    release(std::move(other));
  }
  conns_.clear();
  if (state_ == 2 && event_ != nullptr) event_->onPreSendData(conn_->socketHandle());
  state_ = 3;
  if (event_ != nullptr) event_->onConnectEnd(true);
}

void HarlTcpEngine::onConnectFailHandle(std::int32_t connId, std::int32_t state) {
  HARL_LOG(1, kTcpEngineTag, "Tcp engine - connect fail handle, fail conn id:%d", connId);
  auto it = conns_.find(connId);
  if (it == conns_.end()) {
    HARL_LOG(1, kTcpEngineTag, "onConnectFailHandle, no connKey err:%d", connId);
    return;
  }
  std::unique_ptr<HarlTcpConnect> failed = std::move(it->second);
  conns_.erase(it);
  if (state == 8 || state == 9 || state == 11) {
    n_->OnConnectFail(failed->address(), failed->port(), failed->protocol(), connId);
  }
  if (conn_ == failed.get()) conn_ = nullptr;
  failed->disConnect();
  release(std::move(failed));

  if (event_ != nullptr) event_->onSigleDisConnect();
  n_->InvalidateCurrAddr();

  if (!n_->HasValidAddress() && conns_.empty()) {
    HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect fail, ip num:%d", iTConnCount_);
    state_ = 0;
    if (event_ != nullptr) event_->onConnectEnd(false);
    return;
  }
  if (state_ == 2) {
    doConnect();
  } else if (state_ == 1) {
    HARL_LOG(1, kTcpEngineTag, "do record tcp state = %d, _state = %d", state, state_);
    conn_ = nullptr;
    if (event_ != nullptr) event_->onPreSendDataFail();
    if (state_ != 1) return;  // the manager cleared the build meanwhile
    if (iSConnCount_ >= SCONN_NUM_) {
      HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect start P conn, ip num:%d",
               iTConnCount_);
      state_ = 2;
      iPConnCount_ = 1;
      for (std::int32_t i = 0; i < PCONN_NUM_; ++i) {
        n_->InvalidateCurrAddr();
        if (!doConnect()) break;
      }
    } else {
      ++iSConnCount_;
      doConnect();
    }
  } else {
    return;
  }
  // None in flight and none could start (the attempt cap): the build is over.
  if ((state_ == 1 || state_ == 2) && conns_.empty()) {
    HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect fail, ip num:%d", iTConnCount_);
    state_ = 0;
    if (event_ != nullptr) event_->onConnectEnd(false);
  }
}

void HarlTcpEngine::clearConnect(std::int32_t reason) {
  LANTREL_DCHECK_ON(checker_);
  if (state_ == 0) return;
  HARL_LOG(1, kTcpEngineTag, "Tcp engine - build connect do clear");
  conn_ = nullptr;
  if (link_) {
    link_->disConnect();
    release(std::move(link_));
  }
  for (auto& [id, c] : conns_) {
    c->disConnect();
    release(std::move(c));
  }
  conns_.clear();
  state_ = 0;
  if (event_ != nullptr) event_->onDisConnect(reason);
}

bool HarlTcpEngine::tryWrite() {
  LANTREL_DCHECK_ON(checker_);
  if (conn_ == nullptr) return false;
  conn_->tryWrite();
  return true;
}

std::string HarlTcpEngine::connIP() const {
  LANTREL_DCHECK_ON(checker_);
  if ((isConnecting() || isConnected()) && conn_ != nullptr) return conn_->address();
  return std::string();
}

std::int32_t HarlTcpEngine::connPort() const {
  LANTREL_DCHECK_ON(checker_);
  if ((isConnecting() || isConnected()) && conn_ != nullptr) return conn_->port();
  return 0;
}

std::int8_t HarlTcpEngine::connProtocol() const {
  LANTREL_DCHECK_ON(checker_);
  return isConnected() && conn_ != nullptr ? conn_->protocol() : 0;
}

bool HarlTcpEngine::connUseProxy() const {
  LANTREL_DCHECK_ON(checker_);
  return isConnected() && conn_ != nullptr && conn_->useProxy();
}

std::string HarlTcpEngine::connClinetIP() const {
  LANTREL_DCHECK_ON(checker_);
  return isConnected() && conn_ != nullptr ? conn_->clientIP() : std::string();
}

}  // namespace harl
