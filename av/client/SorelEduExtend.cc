#include "av/client/SorelEduExtend.h"

#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

template <typename T>
std::shared_ptr<T> EduEngineObject(const char* name) {
  return platform::ComponentRegistry::instance().get<T>(name);
}

std::optional<std::string> NilWhenEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// ---- context ----

std::shared_ptr<SorelContextExtendForEdu>
SorelContextExtendForEdu::CreateSorelContextExtendForEdu() {
  return std::make_shared<SorelContextExtendForEduImpl>();
}

std::shared_ptr<AVContextExtendForEdu> SorelContextExtendForEduImpl::Bound() {
  if (!context()) return nullptr;
  auto engine = EduEngineObject<AVContextExtendForEdu>(kAVContextExtendForEduName);
  if (engine) engine->Bind(-1);
  return engine;
}

std::optional<std::string> SorelContextExtendForEduImpl::getLogPath() {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return std::nullopt;
  std::string path;
  e->GetLogPath(&path);
  return NilWhenEmpty(std::move(path));
}

std::int32_t SorelContextExtendForEduImpl::getLastEnterServerErrorCode() {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  return e ? e->GetLastEnterServerErrorCode() : 0;
}

std::optional<std::string> SorelContextExtendForEduImpl::getLastEnterServerRetMessage() {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return std::nullopt;
  std::string message;
  e->GetLastEnterServerRetMessage(&message);
  return NilWhenEmpty(std::move(message));
}

void SorelContextExtendForEduImpl::setBussType(std::uint32_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetBussType(type);
}

void SorelContextExtendForEduImpl::setAuthType(std::uint32_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetAuthType(static_cast<std::uint16_t>(type));
}

void SorelContextExtendForEduImpl::setExtraData(const std::optional<SorelBytes>& data) {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return;
  std::string bytes;
  if (data) bytes.assign(data->begin(), data->end());
  e->SetExtraData(bytes);
}

// ---- room ----

void AVRoomExtendEduDelegateImp::OnServerNotify(std::uint16_t cmd, const std::uint8_t* buf,
                                                std::uint32_t len, const std::uint8_t* xml,
                                                std::uint32_t xmlLen) {
  auto d = m_delegate.lock();
  if (!d) return;
  d->onRoomEmbedS2CNotify(cmd, std::span<const std::uint8_t>(buf, buf != nullptr ? len : 0),
                          std::span<const std::uint8_t>(xml, xml != nullptr ? xmlLen : 0));
}

void AVRoomExtendEduDelegateImp::OnCmdResult(std::int32_t result, std::uint16_t cmd,
                                             const std::uint8_t* buf, std::uint32_t len) {
  auto d = m_delegate.lock();
  if (!d) return;
  d->onRoomEmbedC2SCallback(result, cmd,
                            std::span<const std::uint8_t>(buf, buf != nullptr ? len : 0));
}

std::shared_ptr<SorelMultiRoomExtendForEduImpl>
SorelMultiRoomExtendForEdu::CreateSorelMultiRoomExtendForEdu() {
  return std::make_shared<SorelMultiRoomExtendForEduImpl>();
}

SorelMultiRoomExtendForEduImpl::~SorelMultiRoomExtendForEduImpl() {
  if (!m_adapter) return;
  // The engine must not keep a delegate that is about to go.
  auto engine = EduEngineObject<AVRoomMultiExtendForEdu>(kAVRoomMultiExtendForEduName);
  if (engine) {
    engine->Bind(-1);
    engine->SetDelegate(nullptr);
  }
  m_adapter->ClearDelegate();
}

std::shared_ptr<AVRoomMultiExtendForEdu> SorelMultiRoomExtendForEduImpl::Bound() {
  if (!room()) return nullptr;
  auto engine = EduEngineObject<AVRoomMultiExtendForEdu>(kAVRoomMultiExtendForEduName);
  if (engine) engine->Bind(-1);
  return engine;
}

std::optional<std::string> SorelMultiRoomExtendForEduImpl::getQualityJsonString() {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return std::nullopt;
  std::string json;
  if (e->GetQualityJsonString(&json) != 0) return std::nullopt;
  return NilWhenEmpty(std::move(json));
}

std::optional<std::vector<SorelRoomIntServerInfo>>
SorelMultiRoomExtendForEduImpl::getIntServerInfoList() {
  auto e = Bound();
  if (!e) return std::nullopt;
  std::optional<std::vector<AVIntServerEntry>> entries;
  std::int32_t count = e->GetIntServerInfoList(&entries);
  if (!entries) return std::nullopt;
  std::vector<SorelRoomIntServerInfo> out;
  for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(entries->size()); ++i) {
    const AVIntServerEntry& entry = (*entries)[i];
    out.push_back({entry.ip, entry.port, (entry.tcp & 1) != 0});
  }
  return out;
}

void SorelMultiRoomExtendForEduImpl::setDelegate(std::shared_ptr<SorelRoomExtendEduDelegate> d) {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return;
  if (d) {
    if (!m_delegate) m_delegate = std::move(d);
    if (!m_adapter) m_adapter = std::make_unique<AVRoomExtendEduDelegateImp>(m_delegate);
    e->SetDelegate(m_adapter.get());
  } else {
    e->SetDelegate(nullptr);
    m_delegate.reset();
    if (m_adapter) {
      m_adapter->ClearDelegate();
      m_adapter.reset();
    }
  }
}

void SorelMultiRoomExtendForEduImpl::sendEmbedChn(std::uint32_t cmd,
                                                  const std::optional<SorelBytes>& buff) {
  AV_DCHECK_MAIN_THREAD();
  auto e = Bound();
  if (!e) return;
  const std::uint8_t* data = buff ? buff->data() : nullptr;
  std::uint32_t len = buff ? static_cast<std::uint32_t>(buff->size()) : 0;
  e->SendEmbedChn(static_cast<std::uint16_t>(cmd), data, len);
}

void SorelMultiRoomExtendForEduImpl::setMicMode(std::uint64_t uin, std::uint8_t mode) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetMicMode(uin, mode);
}

void SorelMultiRoomExtendForEduImpl::setHotKeySpeakType(std::uint64_t uin, std::uint8_t type,
                                                        std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetHotKeySpeakType(uin, type, res);
}

void SorelMultiRoomExtendForEduImpl::setBanSpeak(std::uint64_t uin, std::uint8_t op,
                                                 std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetBanSpeak(uin, op, res);
}

void SorelMultiRoomExtendForEduImpl::setBanOpenvideo(std::uint64_t uin, std::uint8_t op,
                                                     std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetBanOpenvideo(uin, op, res);
}

void SorelMultiRoomExtendForEduImpl::playMediaNotify(std::uint64_t uin,
                                                     const std::optional<std::string>& text) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->PlayMediaNotify(uin, text.value_or(std::string()));
}

void SorelMultiRoomExtendForEduImpl::synPPTUpload(std::uint64_t uin, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SynPPTUpload(uin, res);
}

void SorelMultiRoomExtendForEduImpl::ForwardText(
    void (AVRoomMultiExtendForEdu::*call)(std::uint64_t, const std::uint8_t*, std::uint32_t,
                                          std::uint32_t),
    std::uint64_t uin, const std::optional<std::string>& text, std::uint32_t res) {
  auto e = Bound();
  if (!e) return;
  const std::string bytes = text.value_or(std::string());
  ((*e).*call)(uin, reinterpret_cast<const std::uint8_t*>(bytes.data()),
               static_cast<std::uint32_t>(bytes.size()), res);
}

void SorelMultiRoomExtendForEduImpl::synUploadComplete(std::uint64_t uin,
                                                       const std::optional<std::string>& text,
                                                       std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  ForwardText(&AVRoomMultiExtendForEdu::SynUploadComplete, uin, text, res);
}

void SorelMultiRoomExtendForEduImpl::synUploadError(std::uint64_t uin,
                                                    const std::optional<std::string>& text,
                                                    std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  ForwardText(&AVRoomMultiExtendForEdu::SynUploadError, uin, text, res);
}

void SorelMultiRoomExtendForEduImpl::synStopPPTShare(std::uint64_t uin, std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SynStopPPTShare(uin, res);
}

void SorelMultiRoomExtendForEduImpl::eduModeTabSwitch(std::uint64_t uin, std::uint8_t type,
                                                      std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->EduModeTabSwitch(uin, type, res);
}

void SorelMultiRoomExtendForEduImpl::changeEduClassState(std::uint64_t uin, std::uint8_t state,
                                                         std::uint32_t res) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->ChangeEduClassState(uin, state, res);
}

void SorelMultiRoomExtendForEduImpl::sendPIPState(std::uint64_t uin, bool on, std::uint8_t type) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SendPIPState(uin, on, type);
}

void SorelMultiRoomExtendForEduImpl::setTeacherQuality(std::uint64_t uin, std::uint32_t a,
                                                       std::uint8_t b, std::uint16_t c) {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->SetTeacherQuality(uin, a, b, c);
}

void SorelMultiRoomExtendForEduImpl::disableUDTV3() {
  AV_DCHECK_MAIN_THREAD();
  if (auto e = Bound()) e->DisableUDTV3();
}

// ---- endpoint ----

std::shared_ptr<SorelEndpointExtendForEdu>
SorelEndpointExtendForEdu::CreateSorelEndpointExtendForEdu() {
  return std::make_shared<SorelEndpointExtendForEduImpl>();
}

bool SorelEndpointExtendForEduImpl::hasMeidaVideo() {
  AV_DCHECK_MAIN_THREAD();
  auto handle = std::dynamic_pointer_cast<SorelEndpointImpl>(endpoint());
  if (!handle) return false;
  auto engine = EduEngineObject<AVEndpointExtendForEdu>(kAVEndpointExtendForEduName);
  if (!engine) return false;
  AVEndpoint* native = handle->nativeEndpoint();
  if (native == nullptr) return false;
  engine->Bind(native);
  return engine->HasMediaVideo();
}

}  // namespace morvane::av
