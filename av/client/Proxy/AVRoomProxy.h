#pragma once
// The engine's room as the object API reaches it (embedded in the context proxy). Every
// operation answers its fallback when the context has no live room; completions arrive on the
// main thread, each exactly once.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "av/engine/Include/AVRoomQualityParam.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class AVEndpoint;

// One requested view: video source type (1 camera, 2 screen, 3 media file) and size type.
struct AVViewInfo {
  std::int32_t video_src_type = 0;
  std::int32_t size_type = 0;
};

using AVRoomStatistics = std::array<std::uint32_t, 16>;

// A completion of the room: (code, message).
using AVRoomCompletion = std::function<void(std::int32_t code, const std::string& message)>;

class AVRoomProxy {
 public:
  virtual ~AVRoomProxy() = default;

  virtual std::uint32_t GetRoomId() = 0;
  virtual std::string GetQualityTips() = 0;
  virtual bool GetQualityParam(AVRoomQualityParam* out) = 0;
  virtual void SetNetType(std::uint32_t type) = 0;
  virtual bool GetStatisticsParam(AVRoomStatistics* out) = 0;
  virtual std::int32_t RequestViewList(const std::vector<std::string>& identifiers,
                                       const std::vector<AVViewInfo>& views,
                                       AVRoomCompletion completion) = 0;
  virtual std::int32_t CancelAllView(AVRoomCompletion completion) = 0;
  virtual std::int32_t RequestAudioList(const std::vector<std::string>& identifiers) = 0;
  virtual std::int32_t CancelAudioList() = 0;
  virtual std::int32_t GetEndpointCount() = 0;
  // The room's endpoints in the order of its endpoint map (borrowed pointers).
  virtual std::vector<AVEndpoint*> GetEndpointList() = 0;
  virtual AVEndpoint* GetEndpointById(const std::string& identifier) = 0;
  virtual std::int32_t ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                                       AVRoomCompletion completion) = 0;
  // The callback gets a reference of the room's own while the change is pending.
  virtual std::int32_t ChangeAVControlRole(const std::string& role, std::uint64_t value,
                                           const std::string& text, AVCallback* callback) = 0;
  virtual std::int32_t ChangeAVControlRoleOnly(const std::string& role,
                                               AVRoomCompletion completion) = 0;
  virtual std::int32_t LinkRoom(std::uint32_t roomId, const std::string& identifier,
                                const std::string& authBuffer, AVCallback* callback) = 0;
  virtual std::int32_t UnlinkRoom(AVCallback* callback) = 0;
  virtual bool FillCustomData(std::uint64_t data) = 0;
};

}  // namespace morvane::av
