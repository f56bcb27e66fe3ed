#pragma once
// `CRoomPBRequestHandler`: the protobuf room request (0x109/0x10A) from the first send to its one
// outcome. It connects the channel when it is closed and sends once it is connected; after a
// time-out, a failed send, a closed channel or an overloaded server (nRetCode -101) it asks the
// room logic for the next interface server and sends again there, the requester hearing nothing
// until the last server has failed. The outcome reaches the room logic's `Request_AsynCallback`
// once, as (eResult, nRetCode, room id, bNewRoom, instance), or (eResult, 1, 0, 0, 0) on failure.
//
// Room states it drives: 1 while requesting (also across server switches), 3 on success, 0 on
// the final failure; a reply arriving after the state left 1 is reported with the defaults and
// the state is left alone. Node points (stage 10000): 10901 when it has to connect first, 10902
// (code 1) when the last server failed after a channel failure, 10904 (code 1005) when it timed
// out.
//
// Thread: `Request` on the room logic's thread; completions and channel states on the main
// thread (the room logic forwards the states there), so a refusing reply and the close that
// follows it meet one after the other and the requester is answered once. Switching servers
// drops the command still pending on the old processor, so one attempt never completes twice.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/Cs0x109_0x10A.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"

namespace morvane::av {

class CRoomPBRequestHandler final
    : public CAVGCsCmdJobT<Cs0x109_0x10A::tagDataSend, Cs0x109_0x10A::tagDataReply,
                           Cs0x109_0x10A::CCmdCodec, IAVGRoomRequestCallback,
                           CBaseRequestHandler, /*kProtobuf=*/true> {
 public:
  void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  bool Request(tagRoomInfo* room, tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback,
               std::uint32_t videoRecvMode, std::uint32_t screenRecvMode,
               std::uint32_t extra) override;
  bool CancelCsCmd(IAVGRoomRequestCallback* callback) override { return Cancel(callback); }
  bool RemoveCallback(IAVGRoomRequestCallback* callback) override {
    return DetachCallback(callback);
  }
  // The requester hears (eResult, 1, no reply, room 0, 0, 0, no members).
  void AbortForOwner(std::int32_t eResult) override;

 protected:
  void HandleReplyData(std::int32_t& eResult, Cs0x109_0x10A::tagDataSend* send,
                       Cs0x109_0x10A::tagDataReply* reply) override;
  void Callback(std::int32_t eResult, Cs0x109_0x10A::tagDataSend* send,
                Cs0x109_0x10A::tagDataReply* reply) override;

 private:
  void CopyTcpFlag(ICoreRoomLogic* logic);
  // Moves to the next interface server; false when none is left.
  bool SwitchProcessor(ICoreRoomLogic* logic);
  void Report(ICoreRoomLogic* logic, std::int32_t eResult, Cs0x109_0x10A::tagDataReply* reply,
              std::int32_t nRetCode, std::uint32_t roomId, std::uint32_t bNewRoom,
              std::uint32_t value);

  TagObjPtr<Cs0x109_0x10A::tagDataSend> m_pSendData;
  bool m_bChannelFailed = true;
};

}  // namespace morvane::av
