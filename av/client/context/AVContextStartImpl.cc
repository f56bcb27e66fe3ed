#include "av/client/context/AVContextStartImpl.h"

#include "av/client/AVExtensionManager.h"
#include "av/client/AVUtil.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/SorelLog.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {
constexpr char kStartFile[] = "av_context_start_mac";
}  // namespace

AVContextStartImpl::AVContextStartImpl()
    : m_update(this, &AVContextStartImpl::OnUpdateParamComplete),
      m_extension(this, &AVContextStartImpl::OnExtensionComplete) {}

AVContextStartImpl::~AVContextStartImpl() {
  // The delegates (members) disarm their entities as they go; then the references.
  if (m_pEngineCtrl != nullptr) m_pEngineCtrl->Release();
  if (m_pCallback != nullptr) m_pCallback->Release();
}

void AVContextStartImpl::Report(std::int32_t code, const std::string& message) {
  if (m_pCallback != nullptr) m_pCallback->OnComplete(code, message);
}

void AVContextStartImpl::Start(AVExtensionManager* context, AVCoreTorvelEngineCtrl* engineCtrl,
                               const AVContext::StartParam& param, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  std::uint64_t tinyId = m_channel.IsValid() ? m_channel->GetTinyId() : 0;
  if (tinyId == 0) {
    IMChannelHelp fresh;
    if (fresh.IsValid()) {
      AVCallback* answer = TryAddRef(callback);
      if (answer != nullptr) {
        if (fresh->GetIMChannelType() == 1) {
          answer->OnComplete(AV_ERR_INVALID_ARGUMENT, kAVTextHttpsInvalidIdentifier);
        } else {
          answer->OnComplete(AV_ERR_FAILED, kAVTextOrletNotInit);
        }
        answer->Release();
      }
      return;
    }
  }
  m_pCallback = TryAddRef(callback);
  m_pEngineCtrl = TryAddRef(engineCtrl);

  if (m_pEngineCtrl != nullptr) {
    auto* proxy = static_cast<AVCallbackOnMainThreadProxy*>(m_update.get());
    proxy->SetAsync(true);  // an answer inside the call comes after `Start` returned
    m_pEngineCtrl->TryUpdateParamOnlyOnce(proxy);
    proxy->SetAsync(false);
  } else {
    // Nothing to update: the start completes with success, after this call.
    m_update.get()->OnComplete(0x101, std::string());
  }

  if (context != nullptr) {
    AVObject* extension = nullptr;
    bool created = false;
    if (context->QueryExtension(kAVConfigExtensionId, &extension, &created)) {
      auto* config = static_cast<AVConfigExtensionImpl*>(extension);
      auto* proxy = static_cast<AVCallbackOnMainThreadProxy*>(m_extension.get());
      proxy->SetAsync(true);
      config->SetCallback(param.app_id_at3rd, tinyId, proxy);
      proxy->SetAsync(false);
      if (!config->RequestConfig(tinyId, param.identifier)) {
        SOREL_ENGINE_LOG(kStartFile, "AVContextStartImpl no configuration request");
      }
      extension->Release();
    }
  }
}

void AVContextStartImpl::OnUpdateParamComplete(std::int32_t result, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kStartFile,
                   "AVContextStartImpl::TryUpdateParamOnlyOnce() complete:result=%d, error_info=%s",
                   result, message.c_str());
  auto recorder = platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName);
  if (recorder) {
    recorder->RecordNodeInfo(kNodePathStartContext, 1200, (result & 0xFFFF) == 0x101 ? 0 : 1, 0);
  }
  Report(0, std::string());
}

void AVContextStartImpl::OnExtensionComplete(std::int32_t result, const std::string& message) {
  AV_DCHECK_MAIN_THREAD();
  SOREL_ENGINE_LOG(kStartFile,
                   "AVContextStartImpl config extension complete:result=%d, error_info=%s", result,
                   message.c_str());
}

}  // namespace morvane::av
