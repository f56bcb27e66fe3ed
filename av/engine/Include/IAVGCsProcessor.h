#pragma once
// What command jobs and push handlers see of the room network processor, and the completion
// object a job hands it with each command.
//
// A send answers false unless the channel is connected; then nothing is pending and no
// callback comes. When it answers true the processor owns the codec and calls the callback's
// `OnCallback` at most once for that send: on its reply (0, or -1 when the reply does not
// decode), on its time-out or when it could not hand the command to the channel (-2); never
// after `CancelCsCmd` for that callback, nor after the processor is gone.

#include <cstdint>
#include <memory>

#include "av/engine/Include/IAVGRoomCallbacks.h"
#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

struct tagScPushPacketRecv;
struct tagPBCmdPacket;

class IAVGCsProcessor : public AVObject {
 public:
  virtual bool Connect() = 0;
  // 0 not connected, 1 connecting, 2 connected.
  virtual std::uint32_t GetCsState() = 0;
  // `mainThread`: deliver the outcome on the main thread.
  virtual bool SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                         bool mainThread, IAVGCsCmdCallback* callback) = 0;
  virtual bool SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<IAVGCmdCodec> codec,
                           bool mainThread, IAVGCsCmdCallback* callback) = 0;
  // Drops every pending command of `callback` without calling it back; false for null.
  virtual bool CancelCsCmd(IAVGCsCmdCallback* callback) = 0;
  // Frames the acknowledgement of a push and sends it once; false unless connected.
  virtual bool SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                               IAVGCmdCodec* codec) = 0;
  virtual bool SendPBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply,
                               IAVGCmdCodec* codec) = 0;
};

}  // namespace morvane::av
