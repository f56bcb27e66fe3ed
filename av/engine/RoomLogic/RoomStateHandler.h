#pragma once
// The bases of the handlers that move the room state (request, accept and quit handlers): the
// handler kind (1 request, 2 accept, 4 quit), the sink (the room logic's proxy) and the room
// record, and the channel-state notification the room logic forwards to its current handler.
//
// Thread: the room logic's thread until the command is out, then the main thread, where the
// completions run and the room logic forwards the channel states; no lock of its own.

#include <cstdint>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

struct tagAVGAbilityOption;

// Where a request's completion (main thread) and its channel's close could meet: a request
// handler starts to end the request (`kEnding`), takes its requester's callback (`kTaking`, the
// callback held but not yet cleared), and the room logic has handed a channel close on
// (`kCloseDelivered`, on the thread that saw it). A test installs a probe there to hold threads
// and force an interleaving; the product installs none, and then each point costs one load.
enum class RoomEndPoint { kEnding, kTaking, kCloseDelivered };
using RoomEndProbe = void (*)(RoomEndPoint point);
void SetRoomEndProbeForTesting(RoomEndProbe probe);
void PassRoomEndPoint(RoomEndPoint point);

class CRoomStateHandler : public AVObject {
 public:
  explicit CRoomStateHandler(std::uint32_t kind) : m_dwKind(kind) {}
  ~CRoomStateHandler() override {
    m_pRoomInfo.Assign(nullptr);
    if (m_pSink != nullptr) m_pSink->Release();
  }

  std::uint32_t GetState() const { return m_dwKind; }
  void SetSink(CRoomLogicProxy* sink) {
    if (sink != nullptr) sink->AddRef();
    if (m_pSink != nullptr) m_pSink->Release();
    m_pSink = sink;
  }
  // States are the processor's: 0 closed, 1 connecting, 2 connected.
  virtual void OnCsStateChanged(std::uint32_t oldState, std::uint32_t newState) = 0;
  // The room logic goes (Destroy, or its destruction): a requester still waiting hears
  // `eResult` once with the handler's failure values, on the main thread; nothing later reaches
  // it. Never calls the room logic.
  virtual void AbortForOwner(std::int32_t eResult) = 0;

 protected:
  // The room logic with a reference, or empty once it is gone.
  AVObjectPtr<ICoreRoomLogic> GetRoomLogic() {
    AVObjectPtr<ICoreRoomLogic> logic;
    if (m_pSink != nullptr) logic.Adopt(m_pSink->Lock());
    return logic;
  }

  const std::uint32_t m_dwKind;
  CRoomLogicProxy* m_pSink = nullptr;  // one reference
  TagObjPtr<tagRoomInfo> m_pRoomInfo;
};

// The line every answer to a room request logs.
inline void LogRoomRequestAnswer(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t roomId,
                                 std::uint32_t bNewRoom) {
  AVLOG(2, "CmdCode", "Request Callback(eResult=%ld, nRetCode=%ld, dwRoomID=%lu, bNewRoom=%u)",
        static_cast<long>(eResult), static_cast<long>(nRetCode), static_cast<unsigned long>(roomId),
        bNewRoom);
}

// A request handler whose owner goes: its requester hears (eResult, 1, no reply, room 0, 0, 0,
// no members) once.
template <typename Handler>
void AbortRoomRequest(Handler& handler, std::int32_t eResult) {
  handler.AbortRequester([eResult](IAVGRoomRequestCallback* callback) {
    LogRoomRequestAnswer(eResult, 1, 0, 0);
    callback->OnRequestCallback(callback, eResult, 1, nullptr, 0, 0, 0, {});
  });
}

// Copies the current server's TCP flag into the ability option a request or accept sends.
void CopyServerTcpFlag(ICoreRoomLogic* logic, tagAVGAbilityOption* option);

class CBaseRequestHandler : public CRoomStateHandler {
 public:
  CBaseRequestHandler() : CRoomStateHandler(1) {}
  // `extra` 0xFFFFFFFF means absent. True when the request was sent or the channel connection
  // started; the outcome then reaches the room logic's `Request_AsynCallback`.
  virtual bool Request(tagRoomInfo* room, tagAVGAbilityOption* option,
                       IAVGRoomRequestCallback* callback, std::uint32_t videoRecvMode,
                       std::uint32_t screenRecvMode, std::uint32_t extra) = 0;
  virtual void SetCsProcessor(IAVGCsProcessor* processor) = 0;
  // False when `callback` is another requester's; otherwise drops what is outstanding.
  virtual bool CancelCsCmd(IAVGRoomRequestCallback* callback) = 0;
  // False when `callback` is another requester's; otherwise the outcome reaches nobody.
  virtual bool RemoveCallback(IAVGRoomRequestCallback* callback) = 0;
};

class CBaseAcceptHandler : public CRoomStateHandler {
 public:
  CBaseAcceptHandler() : CRoomStateHandler(2) {}
  // True when the accept was sent or the channel connection started; the outcome then reaches
  // the room logic's `Accept_AsynCallback`.
  virtual bool Accept(tagRoomInfo* room, tagAVGAbilityOption* option,
                      IAVGRoomAcceptCallback* callback) = 0;
  virtual void SetCsProcessor(IAVGCsProcessor* processor) = 0;
  // False when `callback` is another requester's; otherwise the outcome reaches nobody.
  virtual bool RemoveCallback(IAVGRoomAcceptCallback* callback) = 0;
};

}  // namespace morvane::av
