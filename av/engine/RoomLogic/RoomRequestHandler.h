#pragma once
// `CRoomRequestHandler`: the binary room request (0x09/0x0A, 10 x 1000 ms) from the first send
// to its one outcome. It connects the channel when it is closed and sends once it is connected;
// after a time-out, a failed send or a closed channel it asks the room logic for the next
// interface server and sends again there, the requester hearing nothing until the last server
// has failed. The outcome reaches the room logic's `Request_AsynCallback` once, as (eResult,
// nRetCode, room id, bNewRoom, fifth reply word), or (eResult, 1, 0, 0, 0) on failure.
//
// A reply counts when its nRetCode is 0 and its room id is not 0; the room record then takes
// the room id and instance. Room states it drives: 1 while requesting (also across server
// switches), 3 on success, 0 on the final failure; a result arriving after the state left 1 is
// reported with the defaults and the state is left alone.
//
// Thread: `Request` on the room logic's thread; completions and channel states on the main
// thread (the room logic forwards the states there), so a refusing reply and the close that
// follows it meet one after the other and the requester is answered once. Switching servers
// drops the command still pending on the old processor, so one attempt never completes twice.

#include <cstdint>

#include "av/engine/RoomLogic/AVGCsCmdJobT.h"
#include "av/engine/RoomLogic/Cs0x09_0x0A.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"

namespace morvane::av {

class CRoomRequestHandler final
    : public CAVGCsCmdJobT<Cs0x09_0x0A::tagDataSend, Cs0x09_0x0A::tagDataReply,
                           Cs0x09_0x0A::CCmdCodec, IAVGRoomRequestCallback,
                           CBaseRequestHandler> {
 public:
  void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  // The three request values are not carried by the binary request.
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
  void HandleReplyData(std::int32_t& eResult, Cs0x09_0x0A::tagDataSend* send,
                       Cs0x09_0x0A::tagDataReply* reply) override;
  void Callback(std::int32_t eResult, Cs0x09_0x0A::tagDataSend* send,
                Cs0x09_0x0A::tagDataReply* reply) override;

 private:
  void Report(ICoreRoomLogic* logic, std::int32_t eResult, Cs0x09_0x0A::tagDataReply* reply,
              std::int32_t nRetCode, std::uint32_t roomId, std::uint32_t bNewRoom,
              std::uint32_t value);

  TagObjPtr<Cs0x09_0x0A::tagDataSend> m_pSendData;
};

}  // namespace morvane::av
