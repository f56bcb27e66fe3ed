#pragma once
// `CAVGRoomLogicProxy`: the session's handle on one room. It makes the room logic (through the
// registered `IAVGRoomLogicFactory`), forwards the session's calls to it, merges the
// notifications of its room logics into one stream towards the session's room sink, carries out
// an IP redirect without the layers above seeing two rooms, and closes the room so that every
// `Close` is answered exactly once.
//
// Closing, by the current room state:
//   0 or 1  the quit callback hears (reason, 0, room id) on the main thread (1 is first set to
//           0, so the pending request stops);
//   2 or 3  the room logic's quit answers it (3 first stops the member fetch); a quit that
//           could not start answers -2 at once and the state becomes 0;
//   4       the quit under way ends the room: when it reaches state 0 the callback hears
//           (reason, 0, room id). Every Close made meanwhile waits with it and is answered with
//           its own reason; `Destroy` answers those still waiting with room id 0.
//
// Redirect: `RoomRedirect` makes a second room logic on the new servers and requests the room
// with the saved option; once it is in room its hello starts, it gets the origin's AV state,
// UDT version and member-list parameters, and its first video-state notification replays the
// origin's views. Then the origin quits (timer 3, or at once when it is not in room) and the
// new room logic is swapped in (timer 1); a failed request (error 2 or 3) drops the new room
// logic (timer 2). Meanwhile outgoing media go to both rooms; received video switches to the new
// room at its first frame start. The session hears `RoomLogic_OnIpRedirectStatus` (0, 0) at
// success, (error, status) at failure.
//
// Threads: the session's calls on its thread; notifications on the room logics' threads; timers,
// the redirect request and the proxy's deletion on "sdk_task_default". A notification takes the
// session's sink under the sink lock, registers itself as in delivery and calls the sink after
// releasing the lock, so deliveries on two threads never wait for each other and a sink may call
// back into the proxy. `ClearRoomSink` waits until the deliveries in progress on other threads
// have returned (one on its own thread, which called it, is not waited for). The room-logic
// lock is held only while a reference is read or replaced, never while a room logic is called.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "av/engine/Include/AVGRoomSinkDelegate.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/Include/ICoreSession.h"
#include "av/engine/RoomLogic/IAVGRoomSink.h"
#include "avbase/common/AVObject.h"
#include "avbase/common/AVObjectPtr.h"
#include "avbase/common/AsynCall.h"
#include "avbase/common/BIBuffer.h"
#include "avbase/common/XPTaskManager.h"
#include "avbase/common/XPTimer.h"

namespace morvane::av {

class CAVGRoomLogicProxy final : public AVObject, public CAsynCall, public CXPTimer {
 public:
  // Redirect timers (one-shot).
  static constexpr std::uint32_t kTimerSwap = 1;
  static constexpr std::uint32_t kTimerError = 2;
  static constexpr std::uint32_t kTimerQuitOrigin = 3;

  CAVGRoomLogicProxy();

  // Makes the room logic and creates it with the proxy as its sink; false (nothing kept) when
  // no room logic could be made or its `Create` refused.
  bool Create(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
              const std::uint8_t* auth, std::uint32_t authLength, SessionProxy* session,
              IAVGRoomSink* sink);
  // Destroys both room logics; later calls find none.
  void Destroy();
  // See the header comment; always true.
  bool Close(std::uint32_t reason, IAVGRoomQuitCallback* callback);
  // From now on no notification reaches the session; waits for those in delivery on other
  // threads.
  void ClearRoomSink();
  // The redirect room logic once it is in room, else the current one.
  bool QueryCoreRoomLogic(ICoreRoomLogic** out);
  // Keeps presence bit 0x400 and its text (item 12) of `option` for a redirect; false for null.
  bool SaveAVGAbilityOption(const tagAVGAbilityOption* option);
  // The current room logic's hello, unless a redirect is under way.
  void StartHello();
  // To the current room logic, and to the redirect room logic while it is in room.
  bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                  std::uint8_t kind, std::uint32_t value2);
  // 0 and nothing done while a redirect room logic exists.
  std::uint32_t GetRoomState();
  std::uint32_t SetRoomState(std::uint32_t state);
  bool SendScPushReply(tagScPushPacketRecv* push, CBIBuffer* reply);
  void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second);
  // Starts a redirect to `servers`; false while one is under way or when no room logic could be
  // made. Without a saved option the room logic is made but nothing is requested.
  bool RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers, std::uint32_t count,
                    tagAVGAbilityOption* option, const std::uint8_t* auth,
                    std::uint32_t authLength);
  bool GetRoomLogic(ICoreRoomLogic** out);
  bool GetRedirectRoomLogic(ICoreRoomLogic** out);

  void OnTimer(std::uint32_t timerId) override;
  void DeleteObject() override;

  // Notifications of the room logics (through the delegate).
  void RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                std::uint32_t newState);
  void RoomLogic_OnUserDelete(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserInfoUpdate(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserJoin(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserPosChanged(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic* l, bi_array* u);
  void RoomLogic_OnRecvCustomData(ICoreRoomLogic* l, const std::uint64_t* data);
  void RoomLogic_OnFillRequestInfo(ICoreRoomLogic* l, tagAVGAbilityOption* option);
  void RoomLogic_OnHelloBegin(ICoreRoomLogic* l, tagHelloSend* h);
  void RoomLogic_OnHelloEnd(ICoreRoomLogic* l, std::uint32_t rtt, std::uint16_t upLoss);
  void RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic* l, tagAVGAbilityOption* push);
  void RoomLogic_OnRecvQosPush(ICoreRoomLogic* l, tagAVGAbilityOption* push, tagQosAudioParam* a,
                               tagVideoQosPush* v);
  void RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic* l, const tagVideoFastCtrl& record);
  void RoomLogic_OnUserNetStateNotify(ICoreRoomLogic* l, bi_array* states);
  void RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic* l, std::uint8_t selected);
  void RoomLogic_OnRecvOtherScPush(ICoreRoomLogic* l, tagScPushPacketRecv* push);
  // `context`: the play delay (`std::uint32_t*`) or null.
  void RoomLogic_OnRecvStream(ICoreRoomLogic* l, tagStreamPacket* packet, void* context);
  void RoomLogic_OnRecvStreamArrival(ICoreRoomLogic* l, std::uint64_t uin, std::uint32_t seq,
                                     const std::uint8_t* media, std::uint32_t length);
  void RoomLogic_OnServerRefused(ICoreRoomLogic* l, std::uint16_t code, std::int32_t value);
  void RoomLogic_OnConnectBreakup(ICoreRoomLogic* l);
  void RoomLogic_OnServerKickOut(ICoreRoomLogic* l, std::uint8_t clientType);
  void RoomLogic_OnRecvCodecHwFlag(ICoreRoomLogic* l, std::uint32_t flag);
  void RoomLogic_OnGroupVideoSecuritySet(ICoreRoomLogic* l, std::uint8_t value);
  void RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic* l, std::uint64_t v,
                                        const std::u16string& text, std::uint32_t a,
                                        std::uint32_t b);
  // The proxy raises its own.
  void RoomLogic_OnIpRedirectStatus(ICoreRoomLogic*, std::uint32_t, std::uint32_t) {}
  void RoomLogic_OnBanNotify(ICoreRoomLogic* l, const tagBanNotifyInfo& info);
  std::int32_t RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t event, std::uint32_t value,
                                     const void* data);
  void RoomLogic_OnStreamTimeout(ICoreRoomLogic* l, std::uint64_t tinyId, std::uint8_t kind);

  // Companion answers.
  void OnRoomRedirectRequestCallback(std::int32_t result, std::int32_t retCode,
                                     std::uint32_t roomId, std::uint32_t newRoom);
  void OnQuitRoomCallback();
  void OnOrginRoomQuitCallback();
  void ChangeAVState_OnCallback(std::int32_t result, void* reply, std::uint32_t type,
                                std::uint32_t changeResult);

  std::uint32_t GetRedirectStatusForTesting() const { return m_status.load(); }

 private:
  class RequestCallback;
  class QuitCallback;
  class ChangeStateCallback;
  ~CAVGRoomLogicProxy() override;

  AVObjectPtr<ICoreRoomLogic> Current();
  AVObjectPtr<ICoreRoomLogic> Redirect();
  // True when `logic` is the redirect room logic (and one exists).
  bool FromRedirect(ICoreRoomLogic* logic);
  // The redirect room logic when it is in room state 3.
  AVObjectPtr<ICoreRoomLogic> RedirectInRoom();
  class DeliveryScope;
  // Calls `fn(sink)` when the session's sink is there, outside the sink lock, counted as a
  // delivery in progress.
  template <typename F>
  void Deliver(F&& fn);
  // Answers every Close waiting for the quit under way with (its reason, no reply, `roomId`).
  void AnswerWaitingCloses(std::uint32_t roomId);
  // Answers `callback` with (result, no reply, room id) on the main thread.
  static void PostQuitAnswer(IAVGRoomQuitCallback* callback, std::int32_t result,
                             std::uint32_t roomId);
  void Request_AsyncFire(TagObjPtr<tagAVGAbilityOption> option);
  bool FillRequestOption(ICoreSession* session, tagAVGAbilityOption* option);
  void RequestTimeout_SafeCallback();
  void RequestView(bi_array* users);
  void RoomRedirectSuccess(std::uint32_t waitMs);
  void RoomRedirectError(std::uint32_t error);
  void RaiseRedirectStatus(std::uint32_t error, std::uint32_t status);

  CXPTaskShared m_task{0};
  std::mutex m_logicLock;
  AVObjectPtr<ICoreRoomLogic> m_current;   // guarded by m_logicLock
  AVObjectPtr<ICoreRoomLogic> m_redirect;  // guarded by m_logicLock
  // Whether m_redirect is set, written with it under m_logicLock: the redirect is rare, and
  // every received packet and member figure asks for it, without the lock while there is none.
  std::atomic<bool> m_hasRedirect{false};
  std::mutex m_sinkLock;
  AVObjectPtr<IAVGRoomSink> m_sink;  // guarded by m_sinkLock
  // Thread ids of the deliveries in progress (one entry per delivery); guarded by m_sinkLock.
  std::vector<std::uint32_t> m_deliveries;
  std::condition_variable m_deliveriesDone;  // signalled when a delivery ends
  SessionProxy* m_pSession = nullptr;        // one reference or null; set by Create
  AVGRoomSinkDelegate<CAVGRoomLogicProxy>* m_pDelegate;
  RequestCallback* m_pRequestCallback;
  QuitCallback* m_pRedirectQuit;
  QuitCallback* m_pOriginQuit;
  ChangeStateCallback* m_pChangeState;
  std::mutex m_optionLock;
  TagObjPtr<tagAVGAbilityOption> m_savedOption;  // guarded by m_optionLock; bit 0x400 and text
  std::mutex m_stateLock;
  std::uint32_t m_avState = 0;                          // guarded by m_stateLock
  AVObjectPtr<IAVGChangeAVStateCallback> m_avCallback;  // guarded by m_stateLock
  std::atomic<std::uint32_t> m_status{0};
  std::atomic<std::uint32_t> m_error{0};
  std::atomic<bool> m_viewsPending{false};
  std::atomic<bool> m_helloEnd{false};
  std::atomic<bool> m_videoSwitched{false};
  // The origin room's member-list parameters, handed to the redirect room logic at the swap.
  std::atomic<std::uint32_t> m_userListInterval{0}, m_userListFailLimit{0};
  // Closes made in room state 4 wait for the quit under way: answered when the state reaches 0.
  struct WaitingClose {
    AVObjectPtr<IAVGRoomQuitCallback> callback;
    std::uint32_t reason = 0;
  };
  std::mutex m_closeLock;
  std::vector<WaitingClose> m_waitingCloses;  // guarded by m_closeLock

 public:
  // The session's member-list parameters of the room (kept for a redirect swap).
  void SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit);
};

}  // namespace morvane::av
