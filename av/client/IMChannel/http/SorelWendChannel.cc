#include "av/client/IMChannel/http/SorelWendChannel.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "av/client/AvclientSettings.h"
#include "av/client/IMChannel/http/IMQualityReport.h"
#include "av/client/IMChannel/http/SSoCoder.h"
#include "av/client/IMChannel/http/SSoPBCoder.h"
#include "av/client/SorelLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"

namespace morvane::av {

namespace {

constexpr char kWendFile[] = "hal/iOS/OCClient/implememt/SorelWendChannel";
constexpr char kConfigCmdName[] = "VideoCCSvc.brisa";

const char* KindLogName(const std::string& kind) {
  if (kind == kWendKindConfig) return "config";
  if (kind == kWendKindReportEnd) return "reportEnd";
  if (kind == kWendKindReportNode) return "reportNode";
  if (kind == kWendKindVoice) return "voice";
  if (kind == kWendKindBuffer) return "game";
  return "appInfo";
}

bool Is2xx(long status) { return status >= 200 && status < 300; }

// The answer of one command request, from its HTTP outcome.
void AnswerCommand(const std::string& kind, const platform::HttpResult& r,
                   const SorelCmdResult& result) {
  SOREL_ENGINE_LOG(kWendFile, "NSURLSession receive dataTask with taskDescription: %s",
                   KindLogName(kind));
  if (!result) return;
  if (r.error != platform::HttpError::kNone) {
    SOREL_ENGINE_LOG(kWendFile, "NSURLSession didCompleteWithError %s",
                     platform::httpErrorText(r.error));
    result(kWendCodeTransport, std::string(), std::nullopt);
    return;
  }
  if (!Is2xx(r.response.status)) {
    result(1, "http status " + std::to_string(r.response.status), std::nullopt);
    return;
  }
  const std::string& body = r.response.body;
  CBIBuffer out;
  if (body.size() > 0xFFFFFFFFu ||
      !DecodeSSoReply(reinterpret_cast<const std::uint8_t*>(body.data()),
                      static_cast<std::uint32_t>(body.size()), &out)) {
    result(1, std::string(kWendDecodeFailText), std::nullopt);
    return;
  }
  if (kind == kWendKindVoice) {
    std::string text;
    std::uint32_t code = 0;
    DecodeSSoPacket(out.GetNativeBuf(), out.GetSize(), &text, &code);
  }
  result(0, std::nullopt, SorelBytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
}

}  // namespace

struct SorelWendChannel::State {
  explicit State(SorelWendChannelOptions o)
      : options(std::move(o)), queue("SorelWendChannel"), client(options.http) {}

  const SorelWendChannelOptions options;
  std::mutex mutex;
  WendLoginParam param;  // guarded by mutex
  // Declared in this order so the client goes first: its cancelled requests are answered on
  // the queue, which runs them before it stops.
  platform::SerialQueue queue;
  platform::HttpClient client;
};

SorelWendChannelOptions SorelWendChannelOptions::FromSettings() {
  SorelWendChannelOptions o;
  o.http.extraCaFile = platform::Settings::getString("platform.http_ca_file");
  o.gatewayUrl = AvclientHttpsGateway();
  o.reportUrl = AvclientHttpsReport();
  o.timeoutMs = AvclientHttpsTimeoutMs();
  return o;
}

std::shared_ptr<SorelWendChannel> SorelWendChannel::Create(SorelWendChannelOptions options) {
  std::shared_ptr<SorelWendChannel> channel(new SorelWendChannel(std::move(options)));
  std::weak_ptr<SorelWendChannel> weak = channel;
  // The closures hold the channel weakly: the channel manager owns it.
  channel->loginWithParam = [weak](const WendLoginParam& p) {
    if (auto c = weak.lock()) c->LoginWithParam(p);
  };
  channel->getTinyId = [weak]() -> std::uint64_t {
    auto c = weak.lock();
    return c ? c->GetTinyId() : 0;
  };
  channel->requestAppCmd = [weak](const SorelBytes& body, SorelCmdResult result) {
    auto c = weak.lock();
    return c && c->RequestAppCmd(body, std::move(result));
  };
  // The gateway has no room routing: the room id is not sent.
  channel->requestAppCmdWithRoomId = [weak](const SorelBytes& body, std::uint32_t,
                                            SorelCmdResult result) {
    auto c = weak.lock();
    return c && c->RequestAppCmd(body, std::move(result));
  };
  channel->requestInfoCmd = [weak](const SorelBytes& body, SorelCmdResult result) {
    auto c = weak.lock();
    return c && c->RequestInfoCmd(body, std::move(result));
  };
  channel->requestReportCmd = [weak](const SorelBytes& body, std::uint32_t type,
                                     SorelCmdResult result) {
    auto c = weak.lock();
    return c && c->RequestReportCmd(body, type, std::move(result));
  };
  channel->requestCmd = [weak](const SorelBytes& body, const std::string& name,
                               SorelCmdResult result) {
    auto c = weak.lock();
    return c && c->RequestCmd(body, name, std::move(result));
  };
  channel->SendGavroBufferBase = [weak](const SorelBytes& buffer, const std::string&, std::int32_t*,
                                        std::function<void(std::int32_t)> result) {
    auto c = weak.lock();
    return c && c->SendGavroBuffer(buffer, std::move(result));
  };
  channel->identifierToTinyId = [weak](const std::vector<SorelUserID>& users,
                                       SorelUserIDResult result) {
    auto c = weak.lock();
    return c && c->IdentifierToTinyId(users, result);
  };
  channel->tinyIDToIdentifier = [weak](const std::vector<SorelUserID>& users,
                                       SorelUserIDResult result) {
    auto c = weak.lock();
    return c && c->TinyIdToIdentifier(users, result);
  };
  channel->getLogPath = [weak]() -> std::optional<std::string> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    return c->GetLogPath();
  };
  channel->isLogWrite = [weak] {
    auto c = weak.lock();
    return c && c->IsLogWrite();
  };
  channel->isLogPrint = [weak] {
    auto c = weak.lock();
    return c && c->IsLogPrint();
  };
  channel->setIsEnablePrintLog = [weak](bool on) {
    if (auto c = weak.lock()) c->SetIsEnablePrintLog(on);
  };
  channel->setIsEnableWriteLog = [weak](bool on) {
    if (auto c = weak.lock()) c->SetIsEnableWriteLog(on);
  };
  // Report lines go nowhere; the maximum file size and the application sink are not answered,
  // so the defaults apply.
  channel->logToReport = [](const std::string&, std::int32_t) {};
  return channel;
}

SorelWendChannel::SorelWendChannel(SorelWendChannelOptions options)
    : m_state(std::make_shared<State>(std::move(options))) {}

SorelWendChannel::~SorelWendChannel() = default;

WendLoginParam SorelWendChannel::Param() {
  std::lock_guard<std::mutex> g(m_state->mutex);
  return m_state->param;
}

void SorelWendChannel::LoginWithParam(const WendLoginParam& param) {
  std::lock_guard<std::mutex> g(m_state->mutex);
  m_state->param = param;
}

bool SorelWendChannel::IsPureInt(const std::string& text, std::int64_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (next / 10 != v || next > static_cast<std::uint64_t>(INT64_MAX)) return false;
    v = next;
  }
  if (value != nullptr) {
    *value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  }
  return true;
}

std::uint64_t SorelWendChannel::GetTinyId() {
  std::int64_t value = 0;
  if (!IsPureInt(Param().identifier, &value) || value <= 10000) return 0;
  return static_cast<std::uint64_t>(value);
}

std::uint32_t SorelWendChannel::SSoTypeOfKind(const std::string& kind) {
  std::int64_t v = 0;
  if (!IsPureInt(kind, &v)) return 0;
  if (v >= 0 && v <= 3) return static_cast<std::uint32_t>(v);
  return v == 4 ? 3 : 0;
}

bool SorelWendChannel::RequestAppCmd(const SorelBytes& body, SorelCmdResult result) {
  return RequestCmd(body, kWendKindApp, std::move(result));
}

bool SorelWendChannel::RequestInfoCmd(const SorelBytes& body, SorelCmdResult result) {
  return RequestCmd(body, kWendKindInfo, std::move(result));
}

bool SorelWendChannel::RequestReportCmd(const SorelBytes& report, std::uint32_t type,
                                        SorelCmdResult result) {
  const WendLoginParam param = Param();
  const auto now = static_cast<std::uint32_t>(platform::Clock::process().wallMs() / 1000);
  std::string bytes;
  BuildIMQualityReport(report, type, static_cast<std::uint32_t>(param.sdkAppId), GetTinyId(), now,
                       &bytes);
  return RequestCmd(SorelBytes(bytes.begin(), bytes.end()),
                    type == 2 ? kWendKindReportNode : kWendKindReportEnd, std::move(result));
}

bool SorelWendChannel::RequestCmd(const SorelBytes& body, const std::string& cmdName,
                                  SorelCmdResult result) {
  const std::string kind = cmdName == kConfigCmdName ? std::string(kWendKindConfig) : cmdName;
  PostPacket(kind, SSoTypeOfKind(kind), body, std::move(result));
  return true;
}

bool SorelWendChannel::RequestSendMessageCmd(std::uint32_t appId, const std::string& host,
                                             const std::string& sign, const std::string& ptturl,
                                             SorelCmdResult result) {
  CBIBuffer frame;
  EncodePttPacket(SSoPttRequest{appId, host, sign, ptturl}, &frame);
  PostPacket(kWendKindVoice, 4,
             SorelBytes(frame.GetNativeBuf(), frame.GetNativeBuf() + frame.GetSize()),
             std::move(result));
  return true;
}

void SorelWendChannel::PostPacket(const std::string& kind, std::uint32_t type,
                                  const SorelBytes& body, SorelCmdResult result) {
  const WendLoginParam param = Param();
  SSoPacketInfo info;
  info.appId = static_cast<std::uint32_t>(param.sdkAppId);
  info.identifier = param.identifier;
  info.cmdType = type;
  CBIBuffer packet;
  if (!EncodeSSoPacket(CBIBuffer(), info, body.data(), static_cast<std::uint32_t>(body.size()),
                       &packet)) {
    // Answered on the queue like every other outcome, never inside the call.
    m_state->queue.post([result = std::move(result)] {
      if (result) result(1, std::string("sso encode fail"), std::nullopt);
    });
    return;
  }
  Post(m_state->options.gatewayUrl, kind,
       std::string(reinterpret_cast<const char*>(packet.GetNativeBuf()), packet.GetSize()),
       [kind, result = std::move(result)](platform::HttpResult r) {
         AnswerCommand(kind, r, result);
       });
}

void SorelWendChannel::Post(const std::string& url, const std::string& kind, std::string packet,
                            std::function<void(platform::HttpResult)> done) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(packet);
  request.timeout = std::chrono::milliseconds(m_state->options.timeoutMs);
  platform::SerialQueue* queue = &m_state->queue;
  m_state->client.send(
      std::move(request), [queue](std::function<void()> f) { queue->post(std::move(f)); },
      std::move(done));
}

bool SorelWendChannel::SendGavroBuffer(const SorelBytes& buffer,
                                       std::function<void(std::int32_t)> result) {
  if (buffer.size() < 4) {
    SorelConsoleLog("SendGavroBufferBase gavro format error ,size < 4");
    return false;
  }
  const std::uint32_t length = (std::uint32_t{buffer[0]} << 24) | (std::uint32_t{buffer[1]} << 16) |
                               (std::uint32_t{buffer[2]} << 8) | std::uint32_t{buffer[3]};
  // The length field is the sender's word: never read past what was given.
  if (length > kWendMaxBufferLength || length > buffer.size()) return false;
  if (length <= 3) {
    SorelConsoleLog("SendGavroBufferBase gavro format error ,size < 4");
    return false;
  }
  const WendLoginParam param = Param();
  SSoPacketInfo info;
  info.appId = static_cast<std::uint32_t>(param.sdkAppId);
  info.identifier = param.identifier;
  info.cmdType = 6;
  CBIBuffer packet;
  if (!EncodeSSoPacket(CBIBuffer(), info, buffer.data() + 4, length - 4, &packet)) {
    m_state->queue.post([result = std::move(result)] {
      if (result) result(1);
    });
    return true;
  }
  SOREL_ENGINE_LOG(kWendFile, "WendChannel SendGavroBufferBase send to %s",
                   m_state->options.reportUrl.c_str());
  Post(m_state->options.reportUrl, kWendKindBuffer,
       std::string(reinterpret_cast<const char*>(packet.GetNativeBuf()), packet.GetSize()),
       [result = std::move(result)](platform::HttpResult r) {
         SOREL_ENGINE_LOG(kWendFile, "NSURLSession receive dataTask with taskDescription: %s",
                          KindLogName(kWendKindBuffer));
         if (!result) return;
         if (r.error != platform::HttpError::kNone) {
           result(kWendCodeTransport);
         } else {
           result(Is2xx(r.response.status) ? 0 : 1);
         }
       });
  return true;
}

bool SorelWendChannel::IdentifierToTinyId(const std::vector<SorelUserID>& users,
                                          const SorelUserIDResult& result) {
  std::vector<SorelUserID> out = users;
  for (SorelUserID& u : out) {
    std::int64_t v = 0;
    if (u.userid && IsPureInt(*u.userid, &v)) u.tinyid = static_cast<std::uint64_t>(v);
  }
  if (result) result(0, out);
  return true;
}

bool SorelWendChannel::TinyIdToIdentifier(const std::vector<SorelUserID>& users,
                                          const SorelUserIDResult& result) {
  std::vector<SorelUserID> out = users;
  for (SorelUserID& u : out) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, u.tinyid);
    u.userid = std::string(text);
  }
  if (result) result(0, out);
  return true;
}

std::string SorelWendChannel::GetLogPath() {
  std::string path = platform::Paths::cacheDir();
  if (!path.empty() && path.back() != '/') path += '/';
  SorelConsoleLog("SorelSDK log Path = %s", path.c_str());
  return path;
}

std::shared_ptr<SorelChannelAndLogger> SorelWendChannelFactory::Create() {
  return SorelWendChannel::Create(m_given ? m_options : SorelWendChannelOptions::FromSettings());
}

}  // namespace morvane::av
