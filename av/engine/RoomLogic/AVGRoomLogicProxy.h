#pragma once
// `CAVGRoomLogicProxy`: the session's handle on one room. It makes the room logic (through the
// registered `IAVGRoomLogicFactory`), forwards the session's calls to it, passes its
// notifications on to the session's room sink, and closes it so that every `Close` is answered
// exactly once:
//   room state 0 or 1  the quit callback hears (reason, 0, room id) on the main thread (state 1
//                      is first set to 0, so the pending request stops);
//   2 or 3             the room logic's quit answers it (3 first stops the member fetch); a quit
//                      that could not start answers -2 at once and the state becomes 0;
//   4                  the quit under way ends the room: when it reaches state 0 the callback
//                      hears (reason, 0, room id).
//
// Threads: the session's calls on its thread (normally the main thread); notifications on the
// room logic's threads, passed on under the sink lock (received streams and custom data outside
// it). The room-logic lock is held only while a reference is read or replaced.

#include <cstdint>
#include <mutex>

#include "av/client/AVObject.h"
#include "av/client/AVObjectPtr.h"
#include "av/engine/Include/AVGRoomSinkDelegate.h"
#include "av/engine/Include/IAVGRoomSink.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/RoomLogic/ICoreRoomLogic.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

class CAVGRoomLogicProxy final : public AVObject, public CAsynCall {
 public:
  CAVGRoomLogicProxy();

  // Makes the room logic and creates it with the proxy as its sink; false (nothing kept) when
  // no room logic could be made or its `Create` refused.
  bool Create(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
              const std::uint8_t* auth, std::uint32_t authLength, SessionProxy* session,
              IAVGRoomSink* sink);
  // Destroys the room logic; later calls find none.
  void Destroy();
  // See the header comment; always true.
  bool Close(std::uint32_t reason, IAVGRoomQuitCallback* callback);
  // From now on no notification reaches the session; waits for one in delivery.
  void ClearRoomSink();
  bool QueryCoreRoomLogic(ICoreRoomLogic** out);
  // Keeps presence bit 0x400 and its text (item 12) of `option` for a later redirect; false for
  // a null option.
  bool SaveAVGAbilityOption(const tagAVGAbilityOption* option);
  void StartHello();
  bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                  std::uint8_t kind, std::uint32_t value2);
  std::uint32_t GetRoomState();
  std::uint32_t SetRoomState(std::uint32_t state);
  bool SendScPushReply(tagScPushPacketRecv* push, CBIBuffer* reply);
  void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second);
  // A redirect to other servers of the room; this build refuses (false) and keeps the room.
  bool RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
                    tagAVGAbilityOption* option, const std::uint8_t* auth,
                    std::uint32_t authLength);

  // Notifications of the room logic (through the delegate), passed on to the session.
  void RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                std::uint32_t newState);
  void RoomLogic_OnUserDelete(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserInfoUpdate(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserJoin(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserPosChanged(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserVideoStateChanged(bi_array* u, ICoreRoomLogic* l);
  void RoomLogic_OnRecvCustomData(const std::uint64_t* data);
  bool RoomLogic_OnFillRequestInfo(tagAVGAbilityOption* option);
  void RoomLogic_OnHelloBegin(ICoreRoomLogic* l, tagHelloSend* h);
  void RoomLogic_OnHelloEnd(std::uint32_t rtt, std::uint16_t upLoss);
  void RoomLogic_OnRecv0x1BScPush(tagAVGAbilityOption* push);
  void RoomLogic_OnRecvQosPush(tagAVGAbilityOption* push, tagQosAudioParam* a,
                               tagVideoQosPush* v);
  void RoomLogic_OnRecvVideoFastCtrl(const tagVideoFastCtrl& record);
  void RoomLogic_OnUserNetStateNotify(tag_pt_obj* record);
  void RoomLogic_OnSelfAudioBeSelected(bool selected);
  void RoomLogic_OnRecvOtherScPush(ICoreRoomLogic* l, tagScPushPacketRecv* push);
  void RoomLogic_OnRecvStream(tagStreamPacket* packet, const std::uint32_t* adjust);
  void RoomLogic_OnServerRefused(ICoreRoomLogic* l, std::uint16_t code, std::uint32_t value);
  void RoomLogic_OnConnectBreakup(ICoreRoomLogic* l);
  void RoomLogic_OnServerKickOut(ICoreRoomLogic* l, std::uint8_t clientType);
  void RoomLogic_OnRecvCodecHwFlag(std::uint32_t flag);
  void RoomLogic_OnGroupVideoSecuritySet(std::uint8_t value);
  void RoomLogic_OnRecvIpRedirectScPush(std::uint64_t v, const std::u16string& text,
                                        std::uint32_t a, std::uint32_t b);
  void RoomLogic_OnIpRedirectStatus(std::uint32_t error, std::uint32_t status);
  void RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t event, std::uint32_t value,
                             void* data);
  void RoomLogic_OnStreamTimeout(std::uint64_t tinyId, std::uint8_t kind);

 private:
  ~CAVGRoomLogicProxy() override;
  AVObjectPtr<ICoreRoomLogic> Current();
  // Calls `fn(sink)` under the sink lock when the session's sink is there.
  template <typename F>
  void Deliver(F&& fn);
  // Answers `callback` with (result, no reply, room id) on the main thread.
  void PostQuitAnswer(IAVGRoomQuitCallback* callback, std::int32_t result, std::uint32_t roomId);

  std::mutex m_logicLock;
  AVObjectPtr<ICoreRoomLogic> m_current;  // guarded by m_logicLock
  std::mutex m_sinkLock;
  AVObjectPtr<IAVGRoomSink> m_sink;  // guarded by m_sinkLock
  SessionProxy* m_pSession = nullptr;  // one reference or null
  AVGRoomSinkDelegate<CAVGRoomLogicProxy>* m_pDelegate;
  TagObjPtr<tagAVGAbilityOption> m_savedOption;  // bit 0x400 and its text only
  // A Close in room state 4 waits for the quit under way: answered when the state reaches 0.
  std::mutex m_closeLock;
  AVObjectPtr<IAVGRoomQuitCallback> m_pendingQuit;  // guarded by m_closeLock
  std::uint32_t m_pendingReason = 0;                 // guarded by m_closeLock
};

}  // namespace morvane::av
