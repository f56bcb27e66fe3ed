#include "harl/net/CConfigModule.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "harl/HarlSettings.h"
#include "harl/base/HarlCCrypt.h"
#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/HarlLog.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlInvoker.h"
#include "harl/net/NetworkRecords.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "proto/harl/mobroute.pb.h"

namespace harl {
namespace {

namespace mobroute = morvane::im::rovidari::mobroute;

constexpr std::string_view kFourByteBody("\x00\x00\x00\x04", 4);

std::uint32_t BE32(const std::string& s, size_t offset) {
  auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i])); };
  return b(offset) << 24 | b(offset + 1) << 16 | b(offset + 2) << 8 | b(offset + 3);
}

std::uint16_t BE16(const std::string& s, size_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[offset]) << 8 |
                                    static_cast<std::uint8_t>(s[offset + 1]));
}

}  // namespace

bool ParseSsoList(const std::string& pkg, HarlSsoList* list) {
  if (pkg.size() <= 13) {
    HARL_LOG(1, "@SL", "parse mobroute push pkg failed");
    return false;
  }
  if (static_cast<std::uint8_t>(pkg.front()) != 0x02 ||
      static_cast<std::uint8_t>(pkg.back()) != 0x03) {
    HARL_LOG(1, "@SL", "invalid p  push pkg");
    return false;
  }
  std::uint32_t total = BE32(pkg, 1);
  if (total != pkg.size()) {
    HARL_LOG(1, "@SL", "invalid len|body: %d|pkg: %d", static_cast<int>(total),
             static_cast<int>(pkg.size()));
    return false;
  }
  HARL_LOG(1, "@SL", "len: %d|ver: %u|mobcmd: %u|mobseq: %u", static_cast<int>(total),
           unsigned{BE16(pkg, 5)}, unsigned{BE16(pkg, 7)}, BE32(pkg, 9));
  // Partial parse: a package of exactly 14 bytes (no message bytes at all) is a valid empty list.
  mobroute::MobRouteSSOList message;
  if (!message.ParsePartialFromArray(pkg.data() + 13, static_cast<int>(total - 14))) {
    HARL_LOG(1, "@SL", "ParseFromArray failed");
    return false;
  }
  HarlSsoList parsed;
  parsed.iTimeout = static_cast<std::int32_t>(message.itimeout());
  for (const auto& info : message.tcplist()) {
    parsed.tcpList.push_back({info.ip(), static_cast<std::int32_t>(info.port())});
  }
  for (const auto& info : message.httplist()) {
    parsed.httpList.push_back({info.ip(), static_cast<std::int32_t>(info.port())});
  }
  *list = std::move(parsed);
  return true;
}

CConfigModule::CConfigModule(Neighbours neighbours, NetSeqIdMgr& seqMgr, std::uint32_t appId,
                             platform::Clock& clock)
    : n_(neighbours), seqMgr_(seqMgr), appId_(appId), clock_(clock) {}

CConfigModule::~CConfigModule() = default;

void CConfigModule::SendCorrectTimeRequest(bool force) {
  LANTREL_DCHECK_ON(checker_);
  if (force) {
    correctTimePending_ = true;
  } else if (!correctTimePending_) {
    return;
  }
  auto request = std::make_unique<CNetworkRequestSO>();
  request->seq = seqMgr_.getNextSeq();
  request->event.serviceCmd = "Client.CorrectTime";
  request->event.uin.uin = "0";
  request->event.data = kFourByteBody;
  request->isNotResend = 1;
  request->sendPriority = 109;
  if (n_.packetModule) n_.packetModule->QueueRequest(std::move(request));
}

bool CConfigModule::HandleConfigPacket(const CNetworkResponseSO& packet,
                                       std::int64_t packetTimeCostMs,
                                       std::int64_t localRecvTimeMs) {
  LANTREL_DCHECK_ON(checker_);
  const std::string& cmd = packet.event.serviceCmd;
  if (cmd == "Client.CorrectTime") {
    return OnCorrectTimeReply(packet, packetTimeCostMs, localRecvTimeMs);
  }
  if (cmd == "SSO.HelloPush") return OnHelloPush(packet);
  if (cmd == "ConfigPushSvc.PushReq") return HandleConfigPushSvc(packet);
  return false;
}

bool CConfigModule::OnCorrectTimeReply(const CNetworkResponseSO& packet, std::int64_t cost,
                                       std::int64_t recvTime) {
  correctTimePending_ = false;
  const std::string& body = packet.event.data;
  if (body.size() == 8 && n_.serverTime) {
    n_.serverTime->NotifyServerTime(BE32(body, 4), cost, recvTime);
  }
  return true;
}

bool CConfigModule::OnHelloPush(const CNetworkResponseSO& packet) {
  auto request = std::make_unique<CNetworkRequestSO>();
  request->seq = seqMgr_.getNextSeq();
  request->event.serviceCmd = "SSO.HelloPush";
  request->event.data = packet.event.data;
  request->event.uin = packet.event.uin;
  request->answerFlag = 0;
  request->sendPriority = 110;
  if (n_.packetModule) n_.packetModule->QueuePriorityRequest(std::move(request));
  return true;
}

bool CConfigModule::HandleConfigPushSvc(const CNetworkResponseSO& packet) {
  const std::string& body = packet.event.data;
  if (body.size() <= 4) return false;
  HarlSsoList list;
  // A package that does not parse changes nothing: handing on an empty list would empty the
  // network's list and drop its statistics.
  if (!ParseSsoList(body.substr(4), &list)) {
    HARL_LOG(1, "@SL", "parse sso list error");
    return true;
  }
  if (n_.serverList) n_.serverList->HandlePushServerList(list);
  return true;
}

void CConfigModule::RequestHttpServerList(int kind) {
  LANTREL_DCHECK_ON(checker_);
  if (kind == kListConnectFailed) {
    std::int64_t now = clock_.nowMs();
    if (lastConnectFailedListMs_ &&
        now - *lastConnectFailedListMs_ < kConnectFailedListIntervalSec * 1000) {
      return;
    }
    lastConnectFailedListMs_ = now;
  } else if (kind == kListBeforeConnect) {
    if (n_.serverList && n_.serverList->IsServerListUpdated()) return;
  }
  HARL_LOG(1, "@SL", "to request http server list ...");

  mobroute::MobRouteSSOListReq req;
  req.set_uint32_cmd(20);
  req.set_str_uin("0");
  req.set_str_imsi(GetIMSI());
  req.set_uint32_net_type(n_.networkMgr && n_.networkMgr->IsWifi() ? 1 : 2);
  req.set_uint32_appid(appId_);
  req.set_str_imei(GetIMEI());
  std::string plain = req.SerializeAsString();

  std::array<std::uint8_t, 16> key{};
  ServerListKey(&key);
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(key.data(), key.size());
  std::string body;
  int n = crypt.EncryptedLength(static_cast<int>(plain.size()));
  if (n > 0) {
    body.assign(static_cast<size_t>(n) + 1, '\0');
    int written = 0;
    crypt.Encrypt(plain.data(), static_cast<int>(plain.size()), body.data(), written);
    body.resize(static_cast<size_t>(written));
  }

  // The list decides where the client connects: it is fetched over verified HTTPS only.
  std::string url = ServerListUrl();
  if (url.rfind("https://", 0) != 0) {
    HARL_LOG(1, "@SL", "server list address is not https, request dropped");
    return;
  }
  CHttpRequestSO request;
  request.Set(1, url, {{"Content-Length", std::to_string(body.size())}}, body);
  request.seq = kind + 1;
  request.description = "http server list";
  if (n_.httpEngine && n_.httpEngine->SendHttpRequest(request, this) < 0) {
    HARL_LOG(1, "@SL", "http server list request refused");
  }
}

void CConfigModule::onHttpSysEngineResponse(const CHttpResponseSO& response, int turnaroundMs,
                                            int tag) {
  LANTREL_DCHECK_ON(checker_);
  if (response.seq >= 1 && response.seq <= 4) HandleHttpServerListResponse(response);
}

void CConfigModule::Report(int requestTag, std::uint8_t result) {
  if (requestTag == kListConnectivityCheck + 1) {
    HarlInvoker::UpdateConnAndRecvEventHttpResult(n_.eventReporter, result);
  }
}

void CConfigModule::HandleHttpServerListResponse(const CHttpResponseSO& response) {
  int tag = response.seq;
  if (response.errorCode != 0) {
    HARL_LOG(1, "@SL", "http reponse error, %d, %s", tag, response.errorText.c_str());
    Report(tag, 1);
    return;
  }
  if (response.body.empty()) {
    HARL_LOG(1, "@SL", "reponse data is empty");
    Report(tag, 0);
    return;
  }
  std::array<std::uint8_t, 16> key{};
  ServerListKey(&key);
  HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(key.data(), key.size());
  std::string plain(response.body.size(), '\0');
  int plainLength = static_cast<int>(plain.size());
  if (!crypt.Decrypt(response.body.data(), static_cast<int>(response.body.size()), plain.data(),
                     plainLength)) {
    size_t shown = response.body.size() < 16 ? response.body.size() : 16;
    HARL_LOG(1, "@SL", "decrypte error: length %zu, head %s", response.body.size(),
             platform::crypto::hexLower(response.body.data(), shown).c_str());
    Report(tag, 1);
    return;
  }
  plain.resize(static_cast<size_t>(plainLength));
  HarlSsoList list;
  if (!ParseSsoList(plain, &list)) {
    Report(tag, 1);
    return;
  }
  if (n_.serverList) n_.serverList->HandleHttpServerList(list);
  Report(tag, 0);
}

bool CConfigModule::LoadTestServerConfig(std::string* ip, std::uint32_t* port,
                                         std::uint8_t* protocol) {
  LANTREL_DCHECK_ON(checker_);
  if (testIp_.empty()) {
    std::string content;
    if (!DeSerialize(GetSsoConfigPath(), &content, false) || content.size() <= 2) return false;
    size_t ipAt = content.find("ip=");
    if (ipAt == std::string::npos || content.size() < 5) return false;
    size_t portAt = content.find("port=");
    if (portAt == std::string::npos) return false;
    size_t protocolAt = std::string::npos;
    if (content.size() >= 9) protocolAt = content.find("protocol=");
    size_t addressStart = ipAt + 3;
    if (portAt < addressStart || (protocolAt != std::string::npos && protocolAt < portAt + 5)) {
      HARL_LOG(1, "@SL", "sso_config.txt: keys out of order (ip, port, protocol), ignored");
      return false;
    }
    std::string address = content.substr(addressStart, portAt - addressStart);
    size_t portEnd = protocolAt == std::string::npos ? content.size() : protocolAt;
    std::string portText = content.substr(portAt + 5, portEnd - (portAt + 5));
    int protocolValue = 0;
    if (protocolAt != std::string::npos) {
      protocolValue = std::atoi(content.substr(protocolAt + 9).c_str());
    }
    testIp_ = address;
    testPort_ = static_cast<std::uint32_t>(std::atoi(portText.c_str()));
    testProtocol_ = static_cast<std::uint8_t>(protocolValue);
    if (testIp_.empty()) return false;
  }
  *ip = testIp_;
  *port = testPort_;
  *protocol = testProtocol_;
  return true;
}

void CConfigModule::AssignSSOServer(const std::string& ip, std::uint32_t port,
                                    std::uint8_t protocol) {
  LANTREL_DCHECK_ON(checker_);
  assignedIp_ = testIp_ = ip;
  assignedPort_ = testPort_ = port;
  assignedProtocol_ = testProtocol_ = protocol;
}

}  // namespace harl
