#pragma once
// The engine's room delegate: room events of the current entry, all delivered on the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "av/engine/Include/IAVGSessionSink.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

// Data record of room event 100: the entry, view-request and first-receive time stamps.
struct AVRoomEventTimeConsume {
  std::uint64_t stamps[28] = {};
};

class IAVCoreRoomMultiDelegate : public AVObject {
 public:
  virtual void OnEnterRoomComplete(std::int32_t result, const std::string& message) = 0;
  virtual void OnSwitchRoomComplete(std::int32_t result, const std::string& message) = 0;
  virtual void OnExitRoomComplete() = 0;
  virtual void OnRoomDisconnect(std::int32_t reason, const std::string& message) = 0;
  virtual void OnEndpointsUpdateInfo(std::int32_t eventId,
                                     const std::vector<std::string>& identifiers) = 0;
  virtual void OnPrivilegeDiffNotify(std::int32_t privilege) = 0;
  virtual void OnSemiAutoRecvCameraVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnSemiAutoRecvScreenVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnSemiAutoRecvMediaFileVideo(const std::vector<std::string>& identifiers) = 0;
  virtual void OnCameraSettingNotify(std::int32_t width, std::int32_t height, std::int32_t fps) = 0;
  // `record` points at an `AVRoomEventNetworkInfo` (type 1) or `AVRoomEventTimeConsume` (100).
  virtual void OnRoomEvent(std::int32_t type, std::int32_t subtype, const void* record) = 0;
  virtual void OnHwStateChangeNotify(std::int32_t isEncoder, std::int32_t isMain,
                                     std::int32_t isSwitchToSoft,
                                     const std::string& identifier) = 0;
  virtual void OnRecvCustomData(const AVRoomCustomData& data) = 0;
  // Raised by the engine for an audio fault it cannot mend; nothing above the context hooks it.
  virtual void OnDisableAudioIssue() = 0;
};

}  // namespace morvane::av
