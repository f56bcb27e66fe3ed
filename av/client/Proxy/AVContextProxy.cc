/*
 * Counts live proxies through the base constructor and destructor, so that CreateInstance can
 * refuse a second one, and brings the deletion asked for by Release to the main thread.
 */
#include "av/client/Proxy/AVContextProxy.h"

#include "av/client/SorelLog.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::atomic<std::int32_t> AVContextProxy::s_liveCount{0};

AVContextProxy::AVContextProxy() { s_liveCount.fetch_add(1); }

AVContextProxy::~AVContextProxy() { s_liveCount.fetch_sub(1); }

AVContextProxy* AVContextProxy::CreateInstance() {
  if (s_liveCount.load() > 0) return nullptr;
  auto factory = platform::ComponentRegistry::instance().get<AVContextProxyFactory>(
      kAVContextProxyFactoryName);
  if (!factory) return nullptr;
  SOREL_ENGINE_LOG("AVContextProxy", "context create");
  return factory->Create();
}

std::int32_t AVContextProxy::LiveCountForTesting() { return s_liveCount.load(); }

void AVContextProxy::Release() {
  // An id of 0 means no main thread is known to post to, so deletion happens here.
  if (IsOnMainThread() || MainThreadId() == 0) {
    delete this;
    return;
  }
  if (!PostMainThreadTask([this] { delete this; })) delete this;
}

}  // namespace morvane::av
