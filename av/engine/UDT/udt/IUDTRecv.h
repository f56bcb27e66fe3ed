#pragma once
// What the UDT parameters object forwards to the UDT receiver. The receiver implements it and
// registers itself with `CUDTInsideParam::RegisterRecv` while it runs.

#include <cstdint>

namespace morvane::av::udtns {

class IUDTRecv {
 public:
  virtual ~IUDTRecv() = default;
  // Audio/video sync differences of a member (ms).
  virtual void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                           std::int32_t subDiff) = 0;
  // The sender id of a video stream whose frame queue overflowed; kept with the tick of the call.
  virtual void SetRecvObject(std::uint64_t uin) = 0;
};

}  // namespace morvane::av::udtns
