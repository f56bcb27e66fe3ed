#pragma once
// The answer interfaces of the room logic's commands, one declaration each for the engine and
// for the AV SDK that hands them in (`av/client/Proxy/AVRoomPorts.h`): the room request, the
// generic command completion (link, unlink), the AV-state change and the view request. Each is
// a counted object with one answer operation; a command that was accepted answers it exactly
// once, on the thread its interface names.
//
// Only the reply records the answers carry are defined here (small and plain); the commands'
// codecs stay with their families.

#include <cstdint>
#include <vector>

#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

// One member of a room reply's member list.
struct tagRoomUserEntry {
  std::uint64_t ddwUin = 0;
  std::uint32_t dwFlag = 0;
  std::uint32_t dwVideoSizeType = 0;
  std::uint32_t dwValue4 = 0;
  std::uint8_t uConnUser = 0;
};

namespace Cs0x25_0x26 {
// 0x26 body: u32 change result, u32 second value.
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x26) {}
  std::uint32_t eChangeResult = 0;
  std::uint32_t dwValue2 = 0;
};
}  // namespace Cs0x25_0x26

namespace Cs0x13_0x14 {
struct tagDataReply : public tagCsCmdDataReply {
  tagDataReply() : tagCsCmdDataReply(0x14) {}
  std::uint32_t dwValue = 0;
};
}  // namespace Cs0x13_0x14

// The requester of a room request (enter or switch), answered on the main thread: the callback
// object itself, the result (0 success, -1 refused or undecodable reply, -2 no server reached
// or time-out), the return code of a success (1 otherwise), the reply (null without one; valid
// during the call; a refusal's code and text are its), the room id, the new-room flag, the
// reply's further value and the reply's members (copied by a callee that keeps them).
class IAVGRoomRequestCallback : public AVObject {
 public:
  virtual void OnRequestCallback(IAVGRoomRequestCallback* self, std::int32_t eResult,
                                 std::int32_t nRetCode, tagCsCmdDataReply* reply,
                                 std::uint32_t roomId, std::uint32_t bNewRoom, std::uint32_t value,
                                 const std::vector<tagRoomUserEntry>& users) = 0;
};

// The generic completion of a command job (link, unlink, fast control): the transport result
// (0, -1 or -2) and the request and reply records, either may be null.
class IAVGCsCmdCallback : public AVObject {
 public:
  virtual void OnCallback(std::int32_t eResult, tagCsCmdDataSend* send,
                          tagCsCmdDataReply* reply) = 0;
};

// The answer of an AV-state change, on the main thread: the result, the 0x26 reply (may be
// null), the change type asked and the change result (0 without a reply).
class IAVGChangeAVStateCallback : public AVObject {
 public:
  virtual void OnChangeAVState(std::int32_t eResult, Cs0x25_0x26::tagDataReply* reply,
                               std::uint32_t eChangeType, std::uint32_t eChangeResult) = 0;
};

// The answer of a view request (0x13): the callback object itself, the result (0 with a reply
// whose result is 0; -1 with the reply when its result is not 0, or without one when it did not
// decode; -2 without a reply after a time-out) and the 0x14 reply (may be null).
class IAVGRequestViewCallback : public AVObject {
 public:
  virtual void OnRequestView(IAVGRequestViewCallback* self, std::int32_t eResult,
                             Cs0x13_0x14::tagDataReply* reply) = 0;
};

}  // namespace morvane::av
