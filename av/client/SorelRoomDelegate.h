#pragma once
// Room events on their way from the engine to the application, all on the main thread:
//
//   engine → AVBasicRoomDeletateImp (converts the engine's arguments) → roomInternalDelegate
//   (the context, which updates its state) → SorelRoomDelegateOnMainThread → the application's
//   SorelRoomDelegate (each method only when the delegate answers it).
//
// The wrapper posts the enter and switch completions to the main loop while its posting flag is
// set (the context sets it for the length of its enter and switch calls), so the application
// never sees a completion before its own call returned.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "av/client/Proxy/IAVCoreRoomMultiDelegate.h"
#include "av/client/SorelParams.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class SorelEndpoint;

// The data of a room event: type 1 carries the network info, type 100 the time stamps.
using SorelRoomEventData = std::variant<SorelNetworkInfo, SorelTimeConsumeInfo>;

// The application's room delegate. `Answers` stands for "responds to the method".
class SorelRoomDelegate {
 public:
  enum class Method {
    kEnterRoomComplete,
    kSwitchRoomComplete,
    kExitRoomComplete,
    kRoomDisconnect,
    kEndpointsUpdateInfo,
    kPrivilegeDiffNotify,
    kSemiAutoRecvCameraVideo,
    kSemiAutoRecvScreenVideo,
    kSemiAutoRecvMediaVideo,
    kCameraSettingNotify,
    kRoomEvent,
    kHwStateChangeNotify,
    kRecvCustomData,
  };
  virtual ~SorelRoomDelegate() = default;
  virtual bool Answers(Method method) const { return true; }

  virtual void OnEnterRoomComplete(std::int32_t result, const std::string& errinfo) {}
  virtual void OnSwitchRoomComplete(std::int32_t result, const std::string& errinfo) {}
  virtual void OnExitRoomComplete() {}
  virtual void OnRoomDisconnect(std::int32_t reason, const std::string& errinfo) {}
  virtual void OnEndpointsUpdateInfo(std::int64_t eventId,
                                     const std::vector<std::shared_ptr<SorelEndpoint>>& list) {}
  virtual void OnPrivilegeDiffNotify(std::int32_t privilege) {}
  virtual void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) {}
  virtual void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) {}
  virtual void OnSemiAutoRecvMediaVideo(const std::vector<std::string>& identifiers) {}
  virtual void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) {}
  virtual void OnRoomEvent(std::int32_t type, std::int32_t subtype,
                           const SorelRoomEventData* data) {}
  virtual void OnHwStateChangeNotify(bool isEncoder, bool isMain, bool isSwitchToSoft,
                                     const std::string& identifier) {}
  virtual void OnRecvCustomData(const SorelCustomData& data) {}
};

// What the engine adapter calls on its owner (the context).
class roomInternalDelegate {
 public:
  virtual ~roomInternalDelegate() = default;
  virtual void OnEnterRoomComplete(std::int32_t result, const std::string& message) = 0;
  virtual void OnExitRoomComplete() = 0;
  virtual void OnSwitchRoomComplete(std::int32_t result, const std::string& message) = 0;
  virtual void OnRoomDisconnect(std::int32_t reason, const std::string& message) = 0;
  virtual void OnEndpointsUpdateInfo(std::int64_t eventId,
                                     const std::vector<std::string>& identifiers) = 0;
  virtual void OnPrivilegeDiffNotify(std::int32_t privilege) = 0;
  virtual void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnSemiAutoRecvMediaVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) = 0;
  virtual void OnRoomEvent(std::int32_t type, std::int32_t subtype,
                           const SorelRoomEventData* data) = 0;
  virtual void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                     std::int32_t isSwitchToSoft,
                                     const std::string& identifier) = 0;
  virtual void OnRecvCustomData(const SorelCustomData& data) = 0;
};

// Holds the application's delegate (one reference) and forwards each event it answers.
class SorelRoomDelegateOnMainThread
    : public std::enable_shared_from_this<SorelRoomDelegateOnMainThread> {
 public:
  static std::shared_ptr<SorelRoomDelegateOnMainThread> initWithDelegate(
      std::shared_ptr<SorelRoomDelegate> delegate);

  bool alwaysPostToMainThread() const { return m_alwaysPost; }
  void setAlwaysPostToMainThread(bool post) { m_alwaysPost = post; }

  void OnEnterRoomComplete(std::int32_t result, const std::string& errinfo);
  void OnEnterRoomCompleteSafe(std::int32_t result, const std::string& errinfo);
  void OnSwitchRoomComplete(std::int32_t result, const std::string& errinfo);
  void OnSwitchRoomCompleteSafe(std::int32_t result, const std::string& errinfo);
  void OnExitRoomComplete();
  void OnRoomDisconnect(std::int32_t reason, const std::string& errinfo);
  void OnEndpointsUpdateInfo(std::int64_t eventId,
                             const std::vector<std::shared_ptr<SorelEndpoint>>& list);
  void OnPrivilegeDiffNotify(std::int32_t privilege);
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers);
  void OnSemiAutoRecvMediaVideo(const std::vector<std::string>& identifiers);
  void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps);
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const SorelRoomEventData* data);
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                             std::int32_t isSwitchToSoft, const std::string& identifier);
  void OnRecvCustomData(const SorelCustomData& data);

 private:
  explicit SorelRoomDelegateOnMainThread(std::shared_ptr<SorelRoomDelegate> delegate)
      : m_delegate(std::move(delegate)) {}
  // The delegate when it answers `method`, else null.
  SorelRoomDelegate* Target(SorelRoomDelegate::Method method) const;

  std::shared_ptr<SorelRoomDelegate> m_delegate;
  bool m_alwaysPost = true;
};

// The engine's room delegate of one entry; converts and passes each event to its owner. The
// owner (not held) is set right after creation and cleared before the owner drops its
// reference, so a late event reaches no one.
class AVBasicRoomDeletateImp : public IAVCoreRoomMultiDelegate {
 public:
  AVBasicRoomDeletateImp() = default;
  void SetOwner(roomInternalDelegate* owner) { m_owner = owner; }
  roomInternalDelegate* GetOwner() const { return m_owner; }

  void OnEnterRoomComplete(std::int32_t result, const std::string& message) override;
  void OnSwitchRoomComplete(std::int32_t result, const std::string& message) override;
  void OnExitRoomComplete() override;
  void OnRoomDisconnect(std::int32_t reason, const std::string& message) override;
  void OnEndpointsUpdateInfo(std::int32_t eventId,
                             const std::vector<std::string>& identifiers) override;
  void OnPrivilegeDiffNotify(std::int32_t privilege) override;
  void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) override;
  void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers) override;
  void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) override;
  void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record) override;
  void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                             std::int32_t isSwitchToSoft, const std::string& identifier) override;
  void OnRecvCustomData(const AVRoomCustomData& data) override;
  void OnDisableAudioIssue() override {}

 private:
  roomInternalDelegate* m_owner = nullptr;
};

}  // namespace morvane::av
