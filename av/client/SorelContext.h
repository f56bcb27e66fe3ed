#pragma once
// The entry object of the audio/video SDK's object API.
//
// The facade creates one context (`CreateContext`), starts it after each messaging login,
// enters, switches and exits rooms through it and reaches the room and the controls through it.
// The engine's context proxy does the work; this class turns the API's records into the
// engine's and back, owns the room and the controls while they last (they hold it weakly) and
// delivers every result on the main thread.
//
// Room state: 0 outside a room, 2 after a successful entry. An entry holds the room adapter from
// `enterRoom` until its failure, the exit, a disconnection or a switch ending in 2002; a second
// entry meanwhile is refused with 1003.
//
// Thread: the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "av/client/SorelParams.h"
#include "av/client/SorelRoomDelegate.h"

namespace morvane::av {

class AVContextProxy;
class SorelRoomMulti;
class SorelRoomMultiImpl;
class SorelAudioCtrl;
class SorelAudioCtrlImpl;
class SorelVideoCtrl;
class SorelVideoCtrlImpl;
class SorelCloudTorvelEngineCtrl;
class SorelCloudTorvelEngineCtrlImpl;
class SorelCustomTorvelEngineCtrl;
class SorelCustomTorvelEngineCtrlImpl;

using SorelStartCompletion =
    std::function<void(std::int32_t result, const std::optional<std::string>& message)>;

class SorelContext {
 public:
  virtual ~SorelContext() = default;

  // A new context, or null while another context holds the engine's proxy. An installed
  // factory answers instead of the engine's context.
  static std::shared_ptr<SorelContext> CreateContext();
  using Factory = std::function<std::shared_ptr<SorelContext>()>;
  // Installs (or, with null, removes) the factory `CreateContext` answers from. Any thread.
  static void setFactory(Factory factory);
  static std::string getVersion();

  void setAppVersion(const std::optional<std::string>& version);

  virtual std::shared_ptr<SorelContextStartParam> param() const = 0;
  virtual std::int64_t state() = 0;
  virtual std::shared_ptr<SorelRoomMulti> room() const = 0;
  virtual std::shared_ptr<SorelAudioCtrl> audioCtrl() = 0;
  virtual std::shared_ptr<SorelVideoCtrl> videoCtrl() = 0;
  virtual std::shared_ptr<SorelCloudTorvelEngineCtrl> cloudTorvelCtrl() = 0;
  virtual std::shared_ptr<SorelCustomTorvelEngineCtrl> customTorvelCtrl() = 0;

  virtual bool create() = 0;
  virtual void destroy() = 0;
  virtual void startWithParam(std::shared_ptr<SorelContextStartParam> param,
                              SorelStartCompletion completion) = 0;
  virtual std::int64_t stop() = 0;
  virtual void enterRoom(std::shared_ptr<SorelMultiParam> param,
                         std::shared_ptr<SorelRoomDelegate> delegate) = 0;
  virtual void switchRoom(std::int32_t roomId) = 0;
  virtual std::int64_t exitRoom() = 0;
};

class SorelContextImpl : public SorelContext,
                         public roomInternalDelegate,
                         public std::enable_shared_from_this<SorelContextImpl> {
 public:
  static std::shared_ptr<SorelContextImpl> Make();
  ~SorelContextImpl() override;

  std::shared_ptr<SorelContextStartParam> param() const override { return m_param; }
  std::int64_t state() override;
  std::shared_ptr<SorelRoomMulti> room() const override;
  std::shared_ptr<SorelAudioCtrl> audioCtrl() override;
  std::shared_ptr<SorelVideoCtrl> videoCtrl() override;
  std::shared_ptr<SorelCloudTorvelEngineCtrl> cloudTorvelCtrl() override;
  std::shared_ptr<SorelCustomTorvelEngineCtrl> customTorvelCtrl() override;

  bool create() override;
  void destroy() override;
  void startWithParam(std::shared_ptr<SorelContextStartParam> param,
                      SorelStartCompletion completion) override;
  std::int64_t stop() override;
  void enterRoom(std::shared_ptr<SorelMultiParam> param,
                 std::shared_ptr<SorelRoomDelegate> delegate) override;
  void switchRoom(std::int32_t roomId) override;
  std::int64_t exitRoom() override;

  void setHttpsInternalChannel();
  void setOrletChannel();
  std::int32_t setLogLevel(std::int32_t level);
  std::int32_t getLogLevel();
  std::int32_t version() const { return 120; }
  // Runs the main loop until more than `seconds` passed on its clock; always false.
  bool delayExecuteWithTime(double seconds);

  AVContextProxy* nativeContext() const { return m_proxy; }
  void setNativeContext(AVContextProxy* proxy) { m_proxy = proxy; }

  void startTipsTimer();
  void stopTipsTimer();
  bool TipsTimerRunningForTesting() const { return m_tipsGeneration != 0; }
  std::int64_t RoomStateForTesting() const { return m_roomState; }
  bool HoldsRoomAdapterForTesting() const { return m_roomAdapter != nullptr; }

  // roomInternalDelegate
  void OnEnterRoomComplete(std::int32_t result, const std::string& message) override;
  void OnExitRoomComplete() override;
  void OnSwitchRoomComplete(std::int32_t result, const std::string& message) override;
  void OnRoomDisconnect(std::int32_t reason, const std::string& message) override;
  void OnEndpointsUpdateInfo(std::int64_t eventId,
                             const std::vector<std::string>& identifiers) override;
  void OnPrivilegeDiffNotify(std::int32_t privilege) override;
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvMediaVideo(const std::vector<std::string>& identifiers) override;
  void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) override;
  void OnRoomEvent(std::int32_t type, std::int32_t subtype,
                   const SorelRoomEventData* data) override;
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                             std::int32_t isSwitchToSoft, const std::string& identifier) override;
  void OnRecvCustomData(const SorelCustomData& data) override;

 private:
  SorelContextImpl() = default;
  // Clears the adapter's owner and drops the context's reference to it.
  void DropRoomAdapter();
  // The room teardown of an exit, a disconnection or a failed switch.
  void EndRoom();
  void OnTipsTimer(std::uint64_t generation);

  std::shared_ptr<SorelContextStartParam> m_param;
  AVContextProxy* m_proxy = nullptr;                // owned; released by destroy
  AVBasicRoomDeletateImp* m_roomAdapter = nullptr;  // one reference
  std::shared_ptr<SorelRoomMultiImpl> m_room;
  std::shared_ptr<SorelAudioCtrlImpl> m_audioCtrl;
  std::shared_ptr<SorelVideoCtrlImpl> m_videoCtrl;
  std::shared_ptr<SorelCloudTorvelEngineCtrlImpl> m_cloudCtrl;
  std::shared_ptr<SorelCustomTorvelEngineCtrlImpl> m_customCtrl;
  std::shared_ptr<SorelRoomDelegateOnMainThread> m_roomDelegate;
  std::int64_t m_roomState = 0;
  std::uint64_t m_tipsGeneration = 0;  // 0 when the tips timer is stopped
  std::uint64_t m_nextTipsGeneration = 1;
};

}  // namespace morvane::av
