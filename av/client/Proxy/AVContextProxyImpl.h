#pragma once
// The engine's context proxy: forwards the object API's calls to the `AVContextImpl` singleton
// and delivers the context's room events to the API's room delegate on the main thread.
//
// Events raised on another thread are posted to the main thread, one closure per event, in the
// order raised; on the main thread they are delivered at once. The API delegate is kept (one
// reference) from `EnterRoom` until an entry fails (codes other than 0, 1001, 1002, 1003), a
// switch ends in 2002, the exit or a disconnection; the delegate still receives the event that
// ends its role. Events in flight when the proxy is destroyed reach nothing.
//
// The factory (`AVContextProxyImplFactory`) is what start-up registers under
// `kAVContextProxyFactoryName`.
//
// Thread: the main thread (events from any thread).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av/client/AVContextImpl.h"
#include "av/client/AVCoreRoomMultiDelegate.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVCtrlProxies.h"
#include "av/client/Proxy/AVRoomProxyImpl.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

class AVContextProxyImpl : public AVContextProxy, public AVMainThreadObject {
 public:
  AVContextProxyImpl();

  // The context while a proxy lives, else null.
  static AVContextImpl* GetCurrentContext();
  static std::string GetVersion();

  void Start(const AVContext::StartParam& param, AVCallback* callback) override;
  std::int32_t Stop() override;
  std::int32_t GetState() override;
  void EnterRoom(IAVCoreRoomMultiDelegate* delegate, const AVContext::EnterParam& param) override;
  void SwitchRoom(std::uint32_t roomId) override;
  std::int32_t ExitRoom() override;
  void InitNetType(std::int32_t type) override;
  AVRoomProxy* GetRoomProxy() override { return &m_roomProxy; }
  AVAudioCtrlProxy* GetAudioCtrlProxy() override;
  AVVideoCtrlProxy* GetVideoCtrlProxy() override;
  AVDeviceMgr* GetDeviceMgr() override { return nullptr; }
  AVCloudTorvelEngineCtrl* GetCloudTorvelEngineCtrl() override;
  AVCustomTorvelEngineCtrl* GetCustomTorvelEngineCtrl() override;
  std::int32_t SetLogLevel(std::int32_t level) override;
  std::int32_t GetLogLevel() override;

  // The hooks (any thread; delivered on the main thread).
  void OnEnterRoomComplete(std::int32_t result, const std::string& message);
  void OnSwitchRoomComplete(std::int32_t result, const std::string& message);
  void OnExitRoomComplete();
  void OnRoomDisconnect(std::int32_t reason, const std::string& message);
  void OnEndpointsUpdateInfo(std::int32_t eventId, const std::vector<std::string>& identifiers);
  void OnPrivilegeDiffNotify(std::int32_t privilege);
  void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps);
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers);
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record);
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                             std::int32_t isSwitchToSoft, const std::string& identifier);
  void OnRecvCustomData(const AVRoomCustomData& data);

  // The hook sink the context receives as its room delegate.
  IAVCoreRoomMultiDelegate* HookSinkForTesting() const { return m_pHookSink; }
  bool HoldsDelegateForTesting() const { return m_pDelegate != nullptr; }
  // Stores the API delegate as a successful entry would.
  void SetDelegateForTesting(IAVCoreRoomMultiDelegate* delegate);

 protected:
  ~AVContextProxyImpl() override;

 private:
  // Delivers `deliver` on the main thread: now when on it, else posted ("name").
  void Deliver(const char* name, std::function<void(AVContextProxyImpl*)> deliver);
  // The delegate with a reference held for the call; drops the kept one when `drop`.
  void CallDelegate(bool drop, const std::function<void(IAVCoreRoomMultiDelegate*)>& call);

  IAVCoreRoomMultiDelegate* m_pDelegate = nullptr;           // one reference or null; main thread
  AVCoreRoomMultiDelegate<AVContextProxyImpl>* m_pHookSink;  // one reference
  AVAudioCtrlProxyImpl m_audioCtrl;
  AVVideoCtrlProxyImpl m_videoCtrl;
  AVRoomProxyImpl m_roomProxy;
  AVContextImpl* m_context;
};

class AVContextProxyImplFactory : public AVContextProxyFactory {
 public:
  AVContextProxy* Create() override { return new AVContextProxyImpl; }
};

}  // namespace morvane::av
