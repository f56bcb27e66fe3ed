#pragma once
// The room proxy of the context proxy: each operation looks up the current context's live room
// (context started, a room that is not being destroyed), forwards the call and answers a fixed
// result without one (0, "", false, 1201 "room not exist", an empty list, null).
//
// Completions: every call that takes one gets it back exactly once, on the main thread and never
// inside the call (a completion the room gives at once is posted). Each call carries its own
// completion (two overlapping changes each reach their own); a completion arriving after the
// proxy is destroyed is dropped.
//
// Thread: the main thread (the object API's calls).

#include <memory>

#include "av/client/Proxy/AVRoomProxy.h"

namespace morvane::av {

class AVRoomMultiImpl;

class AVRoomProxyImpl : public AVRoomProxy {
 public:
  AVRoomProxyImpl();
  ~AVRoomProxyImpl() override;

  std::uint32_t GetRoomId() override;
  std::string GetQualityTips() override;
  bool GetQualityParam(AVRoomQualityParam* out) override;
  void SetNetType(std::uint32_t type) override;
  bool GetStatisticsParam(AVRoomStatistics* out) override;
  std::int32_t RequestViewList(const std::vector<std::string>& identifiers,
                               const std::vector<AVViewInfo>& views,
                               AVRoomCompletion completion) override;
  std::int32_t CancelAllView(AVRoomCompletion completion) override;
  std::int32_t RequestAudioList(const std::vector<std::string>& identifiers) override;
  std::int32_t CancelAudioList() override;
  std::int32_t GetEndpointCount() override;
  std::vector<AVEndpoint*> GetEndpointList() override;
  AVEndpoint* GetEndpointById(const std::string& identifier) override;
  std::int32_t ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                               AVRoomCompletion completion) override;
  std::int32_t ChangeAVControlRole(const std::string& role, std::uint64_t value,
                                   const std::string& text, AVCallback* callback) override;
  std::int32_t ChangeAVControlRoleOnly(const std::string& role,
                                       AVRoomCompletion completion) override;
  std::int32_t LinkRoom(std::uint32_t roomId, const std::string& identifier,
                        const std::string& authBuffer, AVCallback* callback) override;
  std::int32_t UnlinkRoom(AVCallback* callback) override;
  bool FillCustomData(std::uint64_t data) override;

 private:
  // The live room with a reference for the caller, or null.
  static AVRoomMultiImpl* AcquireRoom();

  // Expires with the proxy: pending completions then reach nothing.
  std::shared_ptr<int> m_anchor = std::make_shared<int>(0);
};

}  // namespace morvane::av
