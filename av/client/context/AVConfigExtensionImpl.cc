#include "av/client/context/AVConfigExtensionImpl.h"

#include "av/client/AVCallbackOnMainThread.h"
#include "av/client/AVUtil.h"
#include "av/client/SorelLog.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// Forwards replies to the extension while it lives (weak reference).
class ConfigReplyDelegate : public MultiVideoCsCmdCallback {
 public:
  explicit ConfigReplyDelegate(AVConfigExtensionImpl* owner) : m_owner(owner) {}

  void OnSuccess(const CBIBuffer& reply) override {
    if (AVObjectPtr<AVConfigExtensionImpl> owner = m_owner.Lock()) {
      owner->MultiVideoCsCmd_OnSuccess(reply);
    }
  }
  void OnError(std::int32_t code, const std::string& message) override {
    if (AVObjectPtr<AVConfigExtensionImpl> owner = m_owner.Lock()) {
      owner->MultiVideoCsCmd_OnError(code, message);
    }
  }

 private:
  AVWeakPtr<AVConfigExtensionImpl> m_owner;
};

}  // namespace

AVConfigExtensionImpl::AVConfigExtensionImpl() : m_pReply(new ConfigReplyDelegate(this)) {}

AVConfigExtensionImpl::~AVConfigExtensionImpl() {
  DetachAsynCalls();
  m_pReply->Release();
  // The reply comes to nobody now: its caller hears so once.
  Answer(AV_ERR_EXCLUSIVE_OPERATION, kAVConfigDroppedText);
}

void AVConfigExtensionImpl::SetCallback(const std::string&, std::uint64_t, AVCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (callback == m_pCallback) return;
  AVCallback* kept = TryAddRef(callback);
  // The reply of the earlier request now reaches the newer callback: the earlier one is answered.
  Answer(AV_ERR_EXCLUSIVE_OPERATION, kAVConfigReplacedText);
  m_pCallback = kept;
}

void AVConfigExtensionImpl::Answer(std::int32_t code, const std::string& text) {
  AVCallback* callback = m_pCallback;
  m_pCallback = nullptr;
  if (callback == nullptr) return;
  callback->OnComplete(code, text);
  callback->Release();
}

void AVConfigExtensionImpl::SetConfigNotify(void (*notify)()) {
  AV_DCHECK_MAIN_THREAD();
  m_notify = notify;
}

bool AVConfigExtensionImpl::RequestConfig(std::uint64_t tinyId, const std::string& identity) {
  AV_DCHECK_MAIN_THREAD();
  auto protocol = platform::ComponentRegistry::instance().get<AVMediaConfigProtocol>(
      kAVMediaConfigProtocolName);
  std::vector<std::uint8_t> request;
  if (!protocol || !protocol->MakeRequest(tinyId, identity, &request) || !m_channel.IsValid()) {
    SOREL_ENGINE_LOG("AVConfigExtensionImpl", "RequestConfig: no request sent");
    return false;
  }
  CBIBuffer packet;
  packet.Append(request.data(), static_cast<std::uint32_t>(request.size()));
  // The channel may answer on its own thread or inside the call: the reply is posted to the
  // main thread either way.
  auto* adapter = new MultiVideoCsCmdCallbackOnMainThread;
  adapter->SetCallback(m_pReply);
  adapter->SetAsync(true);
  m_channel->MultiVideoConfigRequest(packet, adapter);
  adapter->SetAsync(false);
  adapter->Release();
  return true;
}

void AVConfigExtensionImpl::MultiVideoCsCmd_OnSuccess(const CBIBuffer& reply) {
  SOREL_ENGINE_LOG("AVConfigExtensionImpl", "MultiVideoCsCmd_OnSuccess bufsize:%d",
                   static_cast<int>(reply.GetSize()));
  auto protocol = platform::ComponentRegistry::instance().get<AVMediaConfigProtocol>(
      kAVMediaConfigProtocolName);
  std::int32_t result =
      protocol ? protocol->ReceiveConfig(reply.GetNativeBuf(), reply.GetSize()) : -1;
  if (result >= 0 && m_notify != nullptr) m_notify();
  // The answer is logged too: the start that asked may be gone before the reply comes.
  const std::int32_t code = result >= 0 ? 0 : 1;
  const std::string text = result >= 0 ? std::string() : std::string(kAVConfigParseFailedText);
  SOREL_ENGINE_LOG("AVConfigExtensionImpl", "MultiVideoCsCmd_OnSuccess answer:%d %s", code,
                   text.c_str());
  Answer(code, text);
}

void AVConfigExtensionImpl::MultiVideoCsCmd_OnError(std::int32_t code, const std::string& message) {
  SOREL_ENGINE_LOG("AVConfigExtensionImpl", "MultiVideoCsCmd_OnError code:%d", code);
  Answer(code, message);
}

}  // namespace morvane::av
