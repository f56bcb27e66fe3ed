#include <atomic>
#include <cassert>
#include <memory>
#include <string>

#include "av/client/AVSdkVersionInfo.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/engine/Include/AVQualityServices.h"
#include "avbase/common/GlobalObjectTable.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr char kIMChannelFile[] = "IMChannelImpl";
constexpr char kUnknownErrorText[] = "ORLET unknown error";
constexpr std::int32_t kRelayTimeout = 6012;
// The SDK's own time-out, which the HTTPS channel answers itself.
constexpr std::int32_t kChannelTimeout = 1005;

void RecordNode(std::uint32_t path, std::uint32_t node, std::int32_t result) {
  auto recorder = platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName);
  if (recorder) recorder->RecordNodeInfo(path, node, result, 0);
}

std::string ErrorText(const std::optional<std::string>& message, std::int32_t code) {
  std::string base = message && !message->empty() ? *message : std::string(kUnknownErrorText);
  return base + "(im_code=" + std::to_string(code) + ")";
}

// The relay's time-out and the HTTPS channel's own both reach callers as the time-out they
// re-send on; every other failure is 1 (its own code stays in the text).
std::int32_t MapCode(std::int32_t code) {
  return code == kRelayTimeout || code == kChannelTimeout ? kChannelTimeout : 1;
}

SorelBytes BufferBytes(const CBIBuffer& buffer) {
  const std::uint8_t* data = buffer.GetNativeBuf();
  return data == nullptr ? SorelBytes() : SorelBytes(data, data + buffer.GetSize());
}

}  // namespace

// The answer of one conversion: calls the callback once and is then gone.
class IdToIdCallbackAdapter {
 public:
  IdToIdCallbackAdapter(IdToIdCallback* callback, std::uint32_t key, std::uint32_t kind)
      : m_pCallback(TryAddRef(callback)), m_key(key), m_kind(kind) {}
  ~IdToIdCallbackAdapter() {
    if (m_pCallback != nullptr) m_pCallback->Release();
  }
  IdToIdCallbackAdapter(const IdToIdCallbackAdapter&) = delete;
  IdToIdCallbackAdapter& operator=(const IdToIdCallbackAdapter&) = delete;

  static void Success(std::unique_ptr<IdToIdCallbackAdapter> self,
                      const std::vector<SorelUserID>& users) {
    if (self->m_kind == 4) RecordNode(21000, 21200, 0);
    std::vector<IdPair> ids;
    for (const SorelUserID& user : users) {
      // An element without an identifier names nobody: several tiny ids would share one name.
      if (!user.userid) continue;
      ids.emplace_back(user.tinyid, *user.userid);
    }
    if (self->m_pCallback != nullptr) self->m_pCallback->OnSuccess(self->m_key, ids);
  }

  static void Error(std::unique_ptr<IdToIdCallbackAdapter> self, std::int32_t code,
                    const std::optional<std::string>& message) {
    if (self->m_kind == 4) RecordNode(21000, 21200, code);
    if (self->m_pCallback != nullptr) {
      self->m_pCallback->OnError(self->m_key, message ? 1 : MapCode(code),
                                 message ? *message : ErrorText(std::nullopt, code));
    }
  }

 private:
  IdToIdCallback* m_pCallback;  // one reference or null
  std::uint32_t m_key;
  std::uint32_t m_kind;
};

namespace {

class MultiVideoCsCmdCallbackAdapter {
 public:
  MultiVideoCsCmdCallbackAdapter(MultiVideoCsCmdCallback* callback, std::int32_t kind)
      : m_pCallback(TryAddRef(callback)), m_kind(kind) {}
  ~MultiVideoCsCmdCallbackAdapter() {
    if (m_pCallback != nullptr) m_pCallback->Release();
  }
  MultiVideoCsCmdCallbackAdapter(const MultiVideoCsCmdCallbackAdapter&) = delete;
  MultiVideoCsCmdCallbackAdapter& operator=(const MultiVideoCsCmdCallbackAdapter&) = delete;

  void Success(const std::optional<SorelBytes>& reply) {
    if (m_answered.exchange(true)) return;
    if (m_kind == 4) RecordNode(10000, 10102, 0);
    CBIBuffer buffer;
    if (reply && !reply->empty()) {
      buffer.Append(reply->data(), static_cast<std::uint32_t>(reply->size()));
    }
    if (m_pCallback != nullptr) m_pCallback->OnSuccess(buffer);
  }
  void Error(std::int32_t code, const std::optional<std::string>& message) {
    if (m_answered.exchange(true)) return;
    if (m_kind == 4) RecordNode(10000, 10102, code);
    if (m_pCallback != nullptr) m_pCallback->OnError(MapCode(code), ErrorText(message, code));
  }
  // No channel, or one that refused the request without answering it: answered at once,
  // without a node record.
  void Refuse() {
    if (m_answered.exchange(true)) return;
    if (m_pCallback != nullptr) m_pCallback->OnError(1, kIMChannelNoChannelText);
  }

 private:
  MultiVideoCsCmdCallback* m_pCallback;
  std::int32_t m_kind;
  // Whichever answer comes first (the channel's, or the refusal of a request it turned down)
  // calls the callback; a later one finds it taken.
  std::atomic<bool> m_answered{false};
};

// The platform's command answer to `adapter`, once.
SorelCmdResult CommandResult(std::shared_ptr<MultiVideoCsCmdCallbackAdapter> adapter,
                             const char* logLine) {
  return [adapter, logLine](std::int32_t code, const std::optional<std::string>& error,
                            const std::optional<SorelBytes>& reply) {
    if (logLine != nullptr) SOREL_ENGINE_LOG(kIMChannelFile, "%s", logLine);
    if (code != 0) {
      adapter->Error(code, error);
    } else {
      adapter->Success(reply);
    }
  };
}

// The adapter of one conversion, taken once by whichever answer comes first.
class HeldIdAdapter {
 public:
  explicit HeldIdAdapter(IdToIdCallbackAdapter* adapter) : m_adapter(adapter) {}
  std::unique_ptr<IdToIdCallbackAdapter> Take() {
    if (m_taken.exchange(true)) return nullptr;
    return std::move(m_adapter);
  }

 private:
  std::atomic<bool> m_taken{false};
  std::unique_ptr<IdToIdCallbackAdapter> m_adapter;
};

std::shared_ptr<HeldIdAdapter> HoldAdapter(IdToIdCallbackAdapter* adapter) {
  return std::make_shared<HeldIdAdapter>(adapter);
}

// A conversion the channel turned down: answered here unless the channel already did.
void RefuseConversion(HeldIdAdapter& held) {
  if (auto adapter = held.Take()) {
    IdToIdCallbackAdapter::Error(std::move(adapter), 1, std::string(kIMChannelNoChannelText));
  }
}

}  // namespace

std::uint32_t IMChannelImpl::NextKey() {
  ++m_keyCounter;
  if (m_keyCounter == 0) m_keyCounter = 1;
  return m_keyCounter;
}

std::uint64_t IMChannelImpl::GetTinyId() {
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel) return 0;
  if (SorelAppChannelMgr::getIMChannelType() == 1 && channel->loginWithParam) {
    WendLoginParam param;
    param.sdkAppId = morvane::av::GetSdkAppId();
    param.identifier = GetIdentifier();
    param.appidAt3rd = GetAppIdAt3rd();
    channel->loginWithParam(param);
  }
  return channel->getTinyId ? channel->getTinyId() : 0;
}

void IMChannelImpl::IdentifierToTinyId(std::int32_t sdkAppId, const std::string& accountType,
                                       const std::string& appIdAt3rd,
                                       const std::vector<std::string>& identifiers,
                                       IdToIdCallback* callback, std::uint32_t* key) {
  std::uint32_t k = NextKey();
  if (key != nullptr) *key = k;
  IdentifierToTinyIdInternal(sdkAppId, accountType, appIdAt3rd, identifiers,
                             new IdToIdCallbackAdapter(callback, k, 0));
}

void IMChannelImpl::IdentifierToTinyIdInternal(std::int32_t sdkAppId,
                                               const std::string& accountType,
                                               const std::string& appIdAt3rd,
                                               const std::vector<std::string>& identifiers,
                                               IdToIdCallbackAdapter* adapter) {
  auto held = HoldAdapter(adapter);
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->identifierToTinyId) return RefuseConversion(*held);
  std::vector<SorelUserID> users;
  for (const std::string& identifier : identifiers) {
    SorelUserID user;
    user.userid = identifier;
    user.uidtype = accountType;
    user.userappid = static_cast<std::uint32_t>(sdkAppId);
    users.push_back(std::move(user));
  }
  const bool accepted = channel->identifierToTinyId(
      users, [held](std::int32_t code, const std::vector<SorelUserID>& result) {
        std::unique_ptr<IdToIdCallbackAdapter> adapter = held->Take();
        if (!adapter) return;  // answered already
        if (code != 0) {
          IdToIdCallbackAdapter::Error(std::move(adapter), code, std::nullopt);
        } else {
          IdToIdCallbackAdapter::Success(std::move(adapter), result);
        }
      });
  if (!accepted) RefuseConversion(*held);
}

void IMChannelImpl::TinyIdToIdentifier(const std::vector<std::uint64_t>& tinyIds,
                                       IdToIdCallback* callback, std::uint32_t* key,
                                       std::int32_t tinyIdType) {
  std::uint32_t k = NextKey();
  if (key != nullptr) *key = k;
  if (tinyIdType == 4) RecordNode(21000, 21100, 0);
  auto held =
      HoldAdapter(new IdToIdCallbackAdapter(callback, k, static_cast<std::uint32_t>(tinyIdType)));
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->tinyIDToIdentifier) return RefuseConversion(*held);
  std::vector<SorelUserID> users;
  for (std::uint64_t tinyId : tinyIds) {
    SorelUserID user;
    user.tinyid = tinyId;
    user.userid = std::to_string(tinyId);
    users.push_back(std::move(user));
  }
  const bool accepted = channel->tinyIDToIdentifier(
      users, [held](std::int32_t code, const std::vector<SorelUserID>& result) {
        std::unique_ptr<IdToIdCallbackAdapter> adapter = held->Take();
        if (!adapter) return;
        SOREL_ENGINE_LOG(kIMChannelFile,
                         "TinyIdToIdentifierAsynStart SorelAppChannelMgr tinyIDToIdentifier");
        if (code != 0) {
          IdToIdCallbackAdapter::Error(std::move(adapter), code, std::nullopt);
        } else {
          IdToIdCallbackAdapter::Success(std::move(adapter), result);
        }
      });
  if (!accepted) RefuseConversion(*held);
}

void IMChannelImpl::AppRequest(const CBIBuffer& packet, const std::uint32_t* roomId,
                               MultiVideoCsCmdCallback* callback) {
  RecordNode(10000, 10101, 0);
  auto adapter = std::make_shared<MultiVideoCsCmdCallbackAdapter>(callback, 4);
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (roomId == nullptr) {
    if (!channel || !channel->requestAppCmd) return adapter->Refuse();
    if (!channel->requestAppCmd(
            BufferBytes(packet),
            CommandResult(
                adapter,
                "MultiVideoAppRequestAsynStart SorelAppChannelMgr requestAppCmd:cmdName"))) {
      adapter->Refuse();
    }
  } else {
    if (!channel || !channel->requestAppCmdWithRoomId) return adapter->Refuse();
    if (!channel->requestAppCmdWithRoomId(
            BufferBytes(packet), *roomId,
            CommandResult(adapter,
                          "MultiVideoAppRequestAsynStart SorelAppChannelMgr requestAppCmd:cmdName "
                          "in Halbrin"))) {
      adapter->Refuse();
    }
  }
}

void IMChannelImpl::MultiVideoAppRequest(const CBIBuffer& packet,
                                         MultiVideoCsCmdCallback* callback) {
  AppRequest(packet, nullptr, callback);
}

void IMChannelImpl::MultiVideoAppRequest(const CBIBuffer& packet, std::uint32_t roomId,
                                         MultiVideoCsCmdCallback* callback) {
  AppRequest(packet, &roomId, callback);
}

void IMChannelImpl::MultiVideoInfoRequest(const CBIBuffer& packet,
                                          MultiVideoCsCmdCallback* callback) {
  auto adapter = std::make_shared<MultiVideoCsCmdCallbackAdapter>(callback, 5);
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->requestInfoCmd) return adapter->Refuse();
  if (!channel->requestInfoCmd(BufferBytes(packet), CommandResult(adapter, nullptr))) {
    adapter->Refuse();
  }
}

void IMChannelImpl::MultiVideoConfigRequest(const CBIBuffer& packet,
                                            MultiVideoCsCmdCallback* callback) {
  auto adapter = std::make_shared<MultiVideoCsCmdCallbackAdapter>(callback, 6);
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->requestCmd) return adapter->Refuse();
  if (!channel->requestCmd(
          BufferBytes(packet), "VideoCCSvc.brisa",
          CommandResult(
              adapter, "MultiVideoConfigRequestAsynStart SorelAppChannelMgr requestCmd:cmdName"))) {
    adapter->Refuse();
  }
}

void IMChannelImpl::QualityReportRequest(std::int32_t type, const CBIBuffer& report,
                                         AVCallback* callback) {
  AVCallback* kept = TryAddRef(callback);
  auto hold = std::shared_ptr<AVCallback>(kept, [](AVCallback* c) {
    if (c != nullptr) c->Release();
  });
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->requestReportCmd) {
    if (kept != nullptr) kept->OnComplete(1, kIMChannelNoChannelText);
    return;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const bool accepted = channel->requestReportCmd(
      BufferBytes(report), static_cast<std::uint32_t>(type),
      [hold, answered](std::int32_t code, const std::optional<std::string>& error,
                       const std::optional<SorelBytes>&) {
        if (answered->exchange(true)) return;
        SOREL_ENGINE_LOG(
            kIMChannelFile,
            "QualityReportRequestAsynStart SorelAppChannelMgr requestReportCmd:cmdName");
        if (!hold) return;
        hold->OnComplete(code, code == 0 ? std::string() : error.value_or(std::string()));
      });
  // Turned down without an answer: answered here, once.
  if (!accepted && !answered->exchange(true) && hold) {
    hold->OnComplete(1, kIMChannelNoChannelText);
  }
}

bool IMChannelImpl::CanSendQualityReport() {
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  return channel && channel->requestReportCmd;
}

void IMChannelImpl::SendGavroBuffer(const std::vector<std::uint8_t>& buffer) {
  std::shared_ptr<SorelAppChannel> channel = SorelAppChannelMgr::sharedInst();
  if (!channel || !channel->SendGavroBufferBase) return;
  channel->SendGavroBufferBase(buffer, std::string(), nullptr, [](std::int32_t) {});
}

std::int32_t IMChannelImpl::GetIMChannelType() {
  return static_cast<std::int32_t>(SorelAppChannelMgr::getIMChannelType());
}

std::int32_t GetServerEnvType() { return -1; }

bool CreateIMChannel(IMChannel** out) {
  if (out == nullptr) return false;
  if (SorelAppChannelMgr::getIMChannelType() == 0) {
    auto relay = platform::ComponentRegistry::instance().get<AVRelayPorts>(kAVRelayPortsName);
    if (relay) {
      // The version's four numbers, without the build word.
      std::string version = GetSDKVersionString();
      std::size_t underscore = version.rfind('_');
      if (underscore != std::string::npos) version.resize(underscore);
      std::size_t dot = version.rfind('.');
      if (dot != std::string::npos) version.resize(dot);
      relay->setFennickComponentIdentifier("900010709", version);
    }
  }
  *out = new IMChannelImpl;
  return true;
}

// ---- IMChannelService ----

IMChannelService::~IMChannelService() {
  if (m_pChannel != nullptr) m_pChannel->Release();
}

bool IMChannelService::GetInstance(IMChannelService** out) {
  return GetGlobalObject<IMChannelService>(kGlobalSlotIMChannelService, out);
}

bool IMChannelService::AcquireChannel(IMChannel** out) {
  IMChannel* old = nullptr;
  IMChannel* current = nullptr;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_useCount.fetch_add(1) + 1 == 1) {
      old = m_pChannel;
      m_pChannel = nullptr;
      CreateIMChannel(&m_pChannel);
    }
    current = m_pChannel;
    if (current != nullptr) current->AddRef();
  }
  if (old != nullptr) old->Release();
  if (out != nullptr) {
    *out = current;
  } else if (current != nullptr) {
    current->Release();
  }
  return true;
}

void IMChannelService::ReleaseChannel() {
  IMChannel* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_useCount.fetch_sub(1) - 1 != 0) return;
    old = m_pChannel;
    m_pChannel = nullptr;
  }
  if (old != nullptr) old->Release();
}

bool IMChannelService::SetCustomIMChannel(IMChannel* channel) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_pChannel == nullptr && m_useCount.load() == 0) {
      m_useCount.store(1);
      m_pChannel = TryAddRef(channel);
      return true;
    }
  }
  // Our own programming error: the channel was already handed out.
  assert(false && "SetCustomIMChannel");
  SOREL_ENGINE_LOG("IMChannelService", "SetCustomIMChannel refused: the channel is in use");
  return false;
}

// ---- IMChannelHelp ----

IMChannelHelp::IMChannelHelp() {
  IMChannelService* service = nullptr;
  if (!IMChannelService::GetInstance(&service)) return;
  m_pService = service;
  m_pService->AcquireChannel(&m_pChannel);
}

IMChannelHelp::~IMChannelHelp() {
  if (m_pService != nullptr) {
    m_pService->ReleaseChannel();
    m_pService->Release();
  }
  if (m_pChannel != nullptr) m_pChannel->Release();
}

// ---- the quality statistics' report channel ----

namespace {

class QualityReportSender final : public AVQualityReportChannel::Sender {
 public:
  void Send(std::int32_t kind, const std::string& bytes) override {
    CBIBuffer buffer;
    buffer.SetBuffer(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()));
    m_channel->QualityReportRequest(kind, buffer, nullptr);
  }
  bool IsValid() const { return m_channel.IsValid(); }

 private:
  IMChannelHelp m_channel;
};

class QualityReportChannel final : public AVQualityReportChannel {
 public:
  std::unique_ptr<Sender> Hold() override {
    auto sender = std::make_unique<QualityReportSender>();
    if (!sender->IsValid()) return nullptr;
    return sender;
  }
};

}  // namespace

void RegisterAVQualityReportChannel() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVQualityReportChannel>(kAVQualityReportChannelName)) {
    registry.put<AVQualityReportChannel>(kAVQualityReportChannelName,
                                         std::make_shared<QualityReportChannel>());
  }
}

}  // namespace morvane::av
