#pragma once
// The engine context as the object API reaches it. One proxy may live in the process at a time.
//
// `CreateInstance` asks the factory that start-up registers in the component registry under
// `kAVContextProxyFactoryName` (tests register a fake engine's); without a factory, or while
// another proxy lives, it answers null.
//
// Thread: the main thread, except `Release`, which may come from any thread (the deletion is
// then posted to the main thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "av/client/Proxy/AVContext.h"

namespace morvane::av {

class AVCallback;
class IAVCoreRoomMultiDelegate;
class AVRoomProxy;
class AVAudioCtrlProxy;
class AVVideoCtrlProxy;
class AVDeviceMgr;
class AVCloudTorvelEngineCtrl;
class AVCustomTorvelEngineCtrl;
class AVContextProxy;

inline constexpr char kAVContextProxyFactoryName[] = "AVContextProxyFactory";

// What start-up registers to make the engine's context proxy.
class AVContextProxyFactory {
 public:
  virtual ~AVContextProxyFactory() = default;
  virtual AVContextProxy* Create() = 0;
};

class AVContextProxy {
 public:
  // A new proxy, or null while another one lives or no engine is registered.
  static AVContextProxy* CreateInstance();
  static std::int32_t LiveCountForTesting();

  // Ends the proxy: at once on the main thread, else posted there.
  void Release();

  // The callback's `OnComplete` comes on the main thread (on a later turn when the engine answers
  // within the call); without an engine context it is never called.
  virtual void Start(const AVContext::StartParam& param, AVCallback* callback) = 0;
  // 0, 1202 while a room is entered, 1101 without an engine context.
  virtual std::int32_t Stop() = 0;
  // 0 not started, 1 starting, 2 started.
  virtual std::int32_t GetState() = 0;
  // The result comes through the delegate's `OnEnterRoomComplete`; the proxy keeps the delegate
  // (one reference) for the entry.
  virtual void EnterRoom(IAVCoreRoomMultiDelegate* delegate,
                         const AVContext::EnterParam& param) = 0;
  virtual void SwitchRoom(std::uint32_t roomId) = 0;
  virtual std::int32_t ExitRoom() = 0;
  virtual void InitNetType(std::int32_t type) = 0;
  // Null without a live room / control; see each.
  virtual AVRoomProxy* GetRoomProxy() = 0;
  virtual AVAudioCtrlProxy* GetAudioCtrlProxy() = 0;
  virtual AVVideoCtrlProxy* GetVideoCtrlProxy() = 0;
  virtual AVDeviceMgr* GetDeviceMgr() = 0;
  virtual AVCloudTorvelEngineCtrl* GetCloudTorvelEngineCtrl() = 0;
  virtual AVCustomTorvelEngineCtrl* GetCustomTorvelEngineCtrl() = 0;
  virtual std::int32_t SetLogLevel(std::int32_t level) = 0;
  virtual std::int32_t GetLogLevel() = 0;

 protected:
  AVContextProxy();
  virtual ~AVContextProxy();

 private:
  static std::atomic<std::int32_t> s_liveCount;
};

}  // namespace morvane::av
