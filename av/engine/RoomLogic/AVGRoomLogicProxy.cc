/*
 * Stands between a session and its room logic: calls go to the current room, and the room's
 * notifications go on to the session's sink. It can also move the session to another room.
 * RoomRedirect creates a second room logic beside the first and sends its request on the task
 * thread; once accepted, the origin's audio/video state and requested views are carried over, and
 * timers then quit the origin and swap the two. If the redirect fails, the second room is torn
 * down and the sink gets an error status. Room logics are called on copied references, outside
 * m_logicLock.
 */
#include "av/engine/RoomLogic/AVGRoomLogicProxy.h"

#include <map>
#include <utility>
#include <vector>

#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/engine/AudioLogic/AVGAudioLogic.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/Include/HandOutRef.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/ServerPushes.h"
#include "av/engine/VideoLogic/AVGVideoLogic.h"
#include "avbase/common/BIBundle.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {
constexpr char kProxyModule[] = "ZERIZA";
constexpr std::uint32_t kOptionTextBit = 0x400;
// How long the origin room goes on when video is expected in the new one, so that first frames can
// come in before the change. With no video to wait for, the 100 ms below is used.
constexpr std::uint32_t kWaitSemiAutoFirstFrameMs = 5000;
constexpr std::uint32_t kWaitRedirectSuccessMs = 100;
constexpr std::uint32_t kWaitAfterQuitMs = 100;

AVObjectPtr<ICoreRoomLogic> MakeRoomLogic() {
  AVObjectPtr<ICoreRoomLogic> logic;
  auto factory =
      platform::ComponentRegistry::instance().get<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName);
  if (!factory) {
    AVLOG(1, kProxyModule, "room logic proxy: no room logic factory registered");
    return logic;
  }
  logic.Adopt(factory->CreateRoomLogic());
  return logic;
}
}  // namespace

// The redirect request's answer.
class CAVGRoomLogicProxy::RequestCallback final : public IAVGRoomRequestCallback {
 public:
  // The proxy is held weakly, as an answer can come after it is gone and is then dropped. The
  // proxy owns a reference to this object, so a counted pointer back would keep both alive.
  explicit RequestCallback(CAVGRoomLogicProxy* host) : m_host(host) {}
  void OnRequestCallback(IAVGRoomRequestCallback*, std::int32_t eResult, std::int32_t nRetCode,
                         tagCsCmdDataReply*, std::uint32_t roomId, std::uint32_t bNewRoom,
                         std::uint32_t, const std::vector<tagRoomUserEntry>&) override {
    if (auto host = m_host.Lock())
      host->OnRoomRedirectRequestCallback(eResult, nRetCode, roomId, bNewRoom);
  }

 private:
  AVWeakPtr<CAVGRoomLogicProxy> m_host;
};

// Serves both rooms. The flag picks the outcome: the origin's end leads to the swap, the redirect
// room's end to the error clean-up.
class CAVGRoomLogicProxy::QuitCallback final : public IAVGRoomQuitCallback {
 public:
  QuitCallback(CAVGRoomLogicProxy* host, bool origin) : m_host(host), m_origin(origin) {}
  void OnQuitCallback(std::int32_t, tagCsCmdDataReply*, std::uint32_t) override {
    auto host = m_host.Lock();
    if (!host) return;
    AVLOG(2, kProxyModule, "room quit");
    if (m_origin) {
      host->OnOrginRoomQuitCallback();
    } else {
      host->OnQuitRoomCallback();
    }
  }

 private:
  AVWeakPtr<CAVGRoomLogicProxy> m_host;
  bool m_origin;
};

class CAVGRoomLogicProxy::ChangeStateCallback final : public IAVGChangeAVStateCallback {
 public:
  explicit ChangeStateCallback(CAVGRoomLogicProxy* host) : m_host(host) {}
  void OnChangeAVState(std::int32_t eResult, Cs0x25_0x26::tagDataReply* reply, std::uint32_t type,
                       std::uint32_t result) override {
    if (auto host = m_host.Lock()) host->ChangeAVState_OnCallback(eResult, reply, type, result);
  }

 private:
  AVWeakPtr<CAVGRoomLogicProxy> m_host;
};

CAVGRoomLogicProxy::CAVGRoomLogicProxy()
    : CXPTimer(true),
      m_pDelegate(new AVGRoomSinkDelegate<CAVGRoomLogicProxy>(this)),
      m_pRequestCallback(new RequestCallback(this)),
      m_pRedirectQuit(new QuitCallback(this, false)),
      m_pOriginQuit(new QuitCallback(this, true)),
      m_pChangeState(new ChangeStateCallback(this)) {
  SetTask(m_task.get());
}

// The order matters. Timers and posted calls use a bare this, so they stop first; the rooms are
// destroyed next, while the session and the delegate they were created with are still held; those
// references go last.
CAVGRoomLogicProxy::~CAVGRoomLogicProxy() {
  StopTimers();
  DetachAsynCalls();
  Destroy();
  if (m_pSession != nullptr) m_pSession->Release();
  m_pDelegate->Release();
  m_pRequestCallback->Release();
  m_pRedirectQuit->Release();
  m_pOriginQuit->Release();
  m_pChangeState->Release();
}

void CAVGRoomLogicProxy::DeleteObject() {
  // Deleted on the task thread, where its timers fire, so no fire runs into a dead proxy.
  if (m_task && m_task->GetThreadId() != xpthread_selfid() &&
      PostAsynCall(m_task.get(), "DeleteObject", [this] { delete this; })) {
    return;
  }
  delete this;
}

// Sets the members only once the room logic has been created, so a failed call leaves the earlier
// sink, session and room in place. A logic whose Create failed is destroyed before its reference
// goes.
bool CAVGRoomLogicProxy::Create(std::uint32_t roomId, const tagCsServerEntry* servers,
                                std::uint32_t count, const std::uint8_t* auth,
                                std::uint32_t authLength, SessionProxy* session,
                                IAVGRoomSink* sink) {
  AVObjectPtr<ICoreRoomLogic> logic = MakeRoomLogic();
  if (!logic || !logic->Create(roomId, servers, count, auth, authLength, session, m_pDelegate)) {
    if (logic) logic->Destroy();
    return false;
  }
  AVLOG(2, kProxyModule, "room logic proxy create roomlogic");
  {
    std::lock_guard<std::mutex> g(m_sinkLock);
    m_sink.Assign(sink);
  }
  // AddRef comes before the old Release: if the same session is passed again, the reverse order
  // could drop its last reference.
  if (session != nullptr) session->AddRef();
  if (m_pSession != nullptr) m_pSession->Release();
  m_pSession = session;
  std::lock_guard<std::mutex> g(m_logicLock);
  m_current = std::move(logic);
  return true;
}

// Takes both rooms out under the lock and destroys them after it, so a notification raised during
// their Destroy can still take m_logicLock. A second call, as from the destructor, finds no room
// left.
void CAVGRoomLogicProxy::Destroy() {
  AVObjectPtr<ICoreRoomLogic> current, redirect;
  {
    std::lock_guard<std::mutex> g(m_logicLock);
    current = std::move(m_current);
    redirect = std::move(m_redirect);
    m_hasRedirect = false;
  }
  if (redirect) m_videoSwitched = false;
  if (current) current->Destroy();
  if (redirect) redirect->Destroy();
  // Closes still waiting for the quit under way are answered by the room's end.
  AnswerWaitingCloses(0);
}

// The swap empties the list under the lock, so a waiting close is answered once even if the room's
// end and Destroy arrive together. Its own reason serves as the result, as when Close finds no
// room.
void CAVGRoomLogicProxy::AnswerWaitingCloses(std::uint32_t roomId) {
  std::vector<WaitingClose> waiting;
  {
    std::lock_guard<std::mutex> g(m_closeLock);
    waiting.swap(m_waitingCloses);
  }
  for (const WaitingClose& w : waiting) {
    PostQuitAnswer(w.callback.Get(), static_cast<std::int32_t>(w.reason), roomId);
  }
}

AVObjectPtr<ICoreRoomLogic> CAVGRoomLogicProxy::Current() {
  std::lock_guard<std::mutex> g(m_logicLock);
  return m_current;
}

// The atomic flag spares the lock in the usual case of no redirect. Flag and pointer change
// together under m_logicLock, but the pointer can be emptied between the two reads here, so
// callers must test the result.
AVObjectPtr<ICoreRoomLogic> CAVGRoomLogicProxy::Redirect() {
  if (!m_hasRedirect.load()) return {};
  std::lock_guard<std::mutex> g(m_logicLock);
  return m_redirect;
}

// Tells the two rooms apart by address, as both report through the same delegate. After the swap
// the new room no longer matches, and its notifications are treated as the current room's.
bool CAVGRoomLogicProxy::FromRedirect(ICoreRoomLogic* logic) {
  if (!m_hasRedirect.load()) return false;
  std::lock_guard<std::mutex> g(m_logicLock);
  return logic != nullptr && m_redirect.Get() == logic;
}

// A redirect room that has not reached state 3 is treated as absent, so streams and push replies
// are not sent to it.
AVObjectPtr<ICoreRoomLogic> CAVGRoomLogicProxy::RedirectInRoom() {
  AVObjectPtr<ICoreRoomLogic> redirect = Redirect();
  if (redirect && redirect->GetRoomState() != 3) redirect.Reset();
  return redirect;
}

bool CAVGRoomLogicProxy::GetRoomLogic(ICoreRoomLogic** out) { return HandOutRef(Current(), out); }

bool CAVGRoomLogicProxy::GetRedirectRoomLogic(ICoreRoomLogic** out) {
  return HandOutRef(Redirect(), out);
}

// Posted, so the answer normally does not run inside Close. If the post fails it runs right here,
// so callers must not hold a lock the callback could need.
void CAVGRoomLogicProxy::PostQuitAnswer(IAVGRoomQuitCallback* callback, std::int32_t result,
                                        std::uint32_t roomId) {
  if (callback == nullptr) return;
  AVObjectPtr<IAVGRoomQuitCallback> keep(callback);
  auto answer = [keep, result, roomId] { keep->OnQuitCallback(result, nullptr, roomId); };
  // Not bound to the proxy: the answer is owed also when the proxy goes first.
  if (!PostMainThreadTask(answer)) answer();
}

// Ends both rooms, the redirect first and without a callback, so the caller gets one answer, the
// current room's. The result is true on each path; success or failure comes through the callback.
bool CAVGRoomLogicProxy::Close(std::uint32_t reason, IAVGRoomQuitCallback* callback) {
  if (AVObjectPtr<ICoreRoomLogic> redirect = Redirect()) {
    AVLOG(2, kProxyModule, "Close Redirect Room");
    switch (redirect->GetRoomState()) {
      case 3:
        redirect->SetUserListParam(0, 0);
        redirect->Quit(reason, nullptr);
        break;
      case 2:
        redirect->Quit(reason, nullptr);
        break;
      // Setting the state back also stops a request still on its way to the task thread:
      // Request_AsyncFire finds that it is not 1 and sends nothing.
      case 1:
        redirect->SetRoomState(0);
        break;
      default:
        break;
    }
  }
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  if (!logic) {
    PostQuitAnswer(callback, static_cast<std::int32_t>(reason), 0);
    return true;
  }
  AVLOG(2, kProxyModule, "Close Room");
  const std::uint32_t roomId = logic->GetRoomID();
  switch (logic->GetRoomState()) {
    case 1:
      logic->SetRoomState(0);
      [[fallthrough]];
    case 0:
      PostQuitAnswer(callback, static_cast<std::int32_t>(reason), roomId);
      break;
    case 3:
      logic->SetUserListParam(0, 0);
      [[fallthrough]];
    case 2:
      // When the quit does not start, no quit callback will come, so the state is forced to 0 and
      // the caller gets -2 from here. Otherwise Quit has the callback and the answer is left to
      // it.
      if (!logic->Quit(reason, callback)) {
        AVLOG(1, kProxyModule, "Close Room: quit not started");
        logic->SetRoomState(0);
        PostQuitAnswer(callback, -2, roomId);
      }
      break;
    default: {  // 4: the quit under way ends the room, and answers every Close made meanwhile
      if (callback == nullptr) break;
      std::lock_guard<std::mutex> g(m_closeLock);
      m_waitingCloses.push_back({AVObjectPtr<IAVGRoomQuitCallback>(callback), reason});
      break;
    }
  }
  return true;
}

// After this returns, no other thread is inside the old sink. The sink is taken out first, so new
// deliveries find none, and the wait lasts until the entries of other threads have left
// m_deliveries. DeliveryScope's destructor wakes it.
void CAVGRoomLogicProxy::ClearRoomSink() {
  AVObjectPtr<IAVGRoomSink> old;
  const std::uint32_t self = xpthread_selfid();
  std::unique_lock<std::mutex> g(m_sinkLock);
  old = std::move(m_sink);
  // A sink that clears itself from inside a notification is not waited for.
  m_deliveriesDone.wait(g, [&] {
    for (std::uint32_t id : m_deliveries) {
      if (id != self) return false;
    }
    return true;
  });
  // The lock is dropped before old leaves scope, because the last reference may run the sink's
  // destructor, which must not find m_sinkLock held.
  g.unlock();
}

bool CAVGRoomLogicProxy::QueryCoreRoomLogic(ICoreRoomLogic** out) {
  if (out == nullptr) return false;
  AVObjectPtr<ICoreRoomLogic> logic = RedirectInRoom();
  if (!logic) logic = Current();
  return HandOutRef(std::move(logic), out);
}

bool CAVGRoomLogicProxy::SaveAVGAbilityOption(const tagAVGAbilityOption* option) {
  AVLOG(2, kProxyModule, "save avg ability option");
  if (option == nullptr) return false;
  std::lock_guard<std::mutex> g(m_optionLock);
  if (!m_savedOption) m_savedOption.Adopt(new tagAVGAbilityOption());
  // Just the text marked by bit 0x400 is kept, for RoomRedirect to put into the new room's
  // request. An option without the bit leaves an earlier text in place.
  if ((option->dwFlags & kOptionTextBit) != 0) {
    m_savedOption->dwFlags |= kOptionTextBit;
    m_savedOption->strItem12 = option->strItem12;
  }
  return true;
}

// Does nothing during a redirect: the new room's hello is started by RoomLogic_OnStateChanged when
// it reaches state 3.
void CAVGRoomLogicProxy::StartHello() {
  if (Redirect()) return;
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) logic->AsynStartHello();
}

// While both rooms are in use the stream goes to both, so members in either can get it. The result
// is true even if there was no room to send to.
bool CAVGRoomLogicProxy::SendStream(const std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t value, std::uint8_t kind, std::uint32_t value2) {
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) {
    logic->SendStream(data, length, value, kind, value2);
  }
  if (AVObjectPtr<ICoreRoomLogic> redirect = RedirectInRoom()) {
    redirect->SendStream(data, length, value, kind, value2);
  }
  return true;
}

// Reports 0 for as long as a redirect exists, even while the origin is still in state 3, so 0 does
// not prove that the origin has ended.
std::uint32_t CAVGRoomLogicProxy::GetRoomState() {
  if (Redirect()) return 0;
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  return logic ? logic->GetRoomState() : 0;
}

std::uint32_t CAVGRoomLogicProxy::SetRoomState(std::uint32_t state) {
  if (Redirect()) return 0;
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  if (!logic) return 0;
  logic->SetRoomState(state);
  return state;
}

bool CAVGRoomLogicProxy::SendScPushReply(tagScPushPacketRecv* push, CBIBuffer* reply) {
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  // A current room not in state 3 gives way to a redirect room that is. The next line tests the
  // state again, as it can change in between.
  if (!logic || logic->GetRoomState() != 3) logic = RedirectInRoom();
  if (!logic || logic->GetRoomState() != 3 || push == nullptr || reply == nullptr) return false;
  TagObjPtr<tagScPushDataReply> data;
  data.Adopt(new tagScPushDataReply(push->wSubCmd));
  data->bufBody.SetData(reply->GetNativeBuf(), reply->GetSize());
  return logic->SendScPushReply(push, data.Get());
}

void CAVGRoomLogicProxy::SetUserQuality(std::uint64_t tinyId, std::uint32_t first,
                                        std::uint32_t second) {
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) logic->SetUserQuality(tinyId, first, second);
  if (AVObjectPtr<ICoreRoomLogic> redirect = RedirectInRoom()) {
    redirect->SetUserQuality(tinyId, first, second);
  }
}

// Remembers the values as well as applying them, since the swap sets them on the new room. A
// redirect under way does not get them now.
void CAVGRoomLogicProxy::SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {
  m_userListInterval = intervalMs;
  m_userListFailLimit = failLimit;
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) logic->SetUserListParam(intervalMs, failLimit);
}

// ---- redirect ----

bool CAVGRoomLogicProxy::RoomRedirect(std::uint32_t roomId, const tagCsServerEntry* servers,
                                      std::uint32_t count, tagAVGAbilityOption* option,
                                      const std::uint8_t* auth, std::uint32_t authLength) {
  if (Redirect()) {
    AVLOG(1, kProxyModule, "room redirect is processing");
    return false;
  }
  AVLOG(2, kProxyModule, "RoomRedirect");
  AVObjectPtr<ICoreRoomLogic> logic = MakeRoomLogic();
  if (!logic || !logic->Create(roomId, servers, count, auth, authLength, m_pSession, m_pDelegate)) {
    AVLOG(1, kProxyModule, "room redirect create room error");
    if (logic) logic->Destroy();
    return false;
  }
  {
    std::lock_guard<std::mutex> g(m_logicLock);
    m_redirect = logic;
    m_hasRedirect = true;
  }
  m_videoSwitched = false;
  logic->SetUserListParam(0, 0);
  {
    std::lock_guard<std::mutex> g(m_optionLock);
    if (option == nullptr || !m_savedOption) return true;
    if ((m_savedOption->dwFlags & kOptionTextBit) != 0) {
      option->dwFlags |= kOptionTextBit;
      option->strItem12 = m_savedOption->strItem12;
    }
  }
  AVLOG(2, kProxyModule, "room_redirect request");
  m_status |= 1;
  // Must come before the request, which is dropped unless the room is in state 1.
  logic->SetRoomState(1);
  Request_AsyncFire(TagObjPtr<tagAVGAbilityOption>(option));
  return true;
}

void CAVGRoomLogicProxy::Request_AsyncFire(TagObjPtr<tagAVGAbilityOption> option) {
  if (m_task && m_task->GetThreadId() != xpthread_selfid()) {
    PostAsynCall(m_task.get(), "Request_AsyncFire", [this, option] { Request_AsyncFire(option); });
    return;
  }
  AVObjectPtr<ICoreRoomLogic> redirect = Redirect();
  // Between the post and this run the redirect can have been closed or destroyed, and nothing must
  // be sent then.
  if (!redirect || redirect->GetRoomState() != 1) return;
  AVObjectPtr<ICoreRoomLogic> current = Current();
  ICoreSession* session = m_pSession != nullptr ? m_pSession->Lock() : nullptr;
  AVObjectPtr<ICoreSession> keep;
  keep.Adopt(session);
  bool ok = keep && FillRequestOption(keep.Get(), option.Get());
  if (ok) {
    // If the origin asked for particular views, RequestView asks for them again later, and this
    // request carries the session's receive mode with 0 as the second value. If not, the origin's
    // own mode and second value are repeated, or 0 without an origin.
    const std::vector<tagRequestViewInfo> views =
        current ? current->GetRequestViewInfo() : std::vector<tagRequestViewInfo>();
    if (!views.empty()) {
      AVLOG(2, kProxyModule, "Get Origin Request View Info OK, don't use videoRecvMode flag");
      ok = redirect->Request(keep->IsProtobufMode(), option.Get(), m_pRequestCallback,
                             keep->GetVideoRecvMode(), 0, keep->GetTorvelScene());
    } else {
      const std::uint32_t mode = current ? current->GetVideoRecvMode() : 0;
      AVLOG(2, kProxyModule, "Get Origin Request View Info Null use m_nVideoRecvMode(%d)",
            static_cast<int>(mode));
      ok = redirect->Request(keep->IsProtobufMode(), option.Get(), m_pRequestCallback, mode,
                             current ? current->GetRequestParam2() : 0, keep->GetTorvelScene());
    }
  }
  // A request that could not be sent takes the time-out's path, so the redirect room is cleaned up
  // there too.
  if (!ok) RequestTimeout_SafeCallback();
}

// Fills in the abilities the request announces. The media engine is required and its absence fails
// the call; the audio and video logic are optional and leave their limits out when missing.
bool CAVGRoomLogicProxy::FillRequestOption(ICoreSession* session, tagAVGAbilityOption* option) {
  IMultiMediaEngine* raw = nullptr;
  if (option == nullptr || !session->GetMediaEngine(&raw)) return false;
  AVObjectPtr<IMultiMediaEngine> engine;
  engine.Adopt(raw);
  MEEngineAbility ability;
  if (!engine->InitEngineAbility(&ability)) return false;
  // Or-ed in, so that the text bit RoomRedirect may have set stays.
  option->dwFlags |= 0x0001 | 0x1000;
  option->stGeneral.cPeer = 0;
  option->stGeneral.cClientType = AVGAPI_GetSDKType();
  option->stGeneral.dwDevice = 0;
  option->stGeneral.strOS = "Windows";
  option->stGeneral.dwGeneralRoleType = static_cast<std::uint32_t>(session->GetTorvelRoleType());
  CAVGAudioLogic* audio = nullptr;
  if (session->GetCoreAudioLogic(&audio)) {
    audio->FillAudioLimit(&ability, option);
    audio->Release();
  }
  CAVGVideoLogic* video = nullptr;
  if (session->GetCoreVideoLogic(&video)) {
    video->FillVideoLimit(0, option);
    video->Release();
  }
  return true;
}

void CAVGRoomLogicProxy::RequestTimeout_SafeCallback() {
  PostAsynCallToMain("RequestTimeout_SafeCallback",
                     [this] { OnRoomRedirectRequestCallback(-2, 1, 0, 0); });
}

// Success needs both codes at zero; the origin's state is then carried to the new room. Result -2
// ends as error 3, other failures as error 2, for instance result 0 with a return code of 5.
void CAVGRoomLogicProxy::OnRoomRedirectRequestCallback(std::int32_t result, std::int32_t retCode,
                                                       std::uint32_t roomId,
                                                       std::uint32_t newRoom) {
  AVLOG(2, kProxyModule,
        "room-redirect request call back roomid = %u eresult = %d retcode = %d bnewroom = %d",
        roomId, result, retCode, static_cast<int>(newRoom));
  if (result == 0 && retCode == 0) {
    if (ICoreSession* session = m_pSession != nullptr ? m_pSession->Lock() : nullptr) {
      CAVGAudioLogic* audio = nullptr;
      if (session->QueryCoreAudioLogic(&audio)) {
        audio->SetCheckParam(400, 3);
        audio->Release();
      }
      session->Release();
    }
    AVObjectPtr<ICoreRoomLogic> current = Current();
    AVObjectPtr<ICoreRoomLogic> redirect = Redirect();
    std::uint32_t state = 0;
    AVObjectPtr<IAVGChangeAVStateCallback> pending;
    if (current) {
      IAVGChangeAVStateCallback* cb = nullptr;
      current->GetRequestedAVState(&state, &cb);
      pending.Adopt(cb);
    }
    // After an earlier redirect the current room can already hold the proxy's own callback. Saving
    // it would make ChangeAVState_OnCallback call itself without end, so it is dropped.
    if (pending.Get() == m_pChangeState) {
      AVLOG(2, kProxyModule,
            "Redirect Room Change AVState m_tAVState.pAVCallBack.refptr() == m_pChangeAVStateSink");
      pending.Reset();
    }
    {
      // Stored before ChangeAVState is called, so that an answer coming at once finds the
      // callback.
      std::lock_guard<std::mutex> g(m_stateLock);
      m_avState = state;
      m_avCallback = pending;
    }
    AVLOG(2, kProxyModule, "Redirect Room Change AVState");
    if (redirect) {
      redirect->ChangeAVState(state, m_pChangeState);
      redirect->SetUDTVersion(current ? current->GetUDTVersion() : 2);
    }
    // Opens RequestView, which has to wait until the new room reports its members' video states.
    m_viewsPending = true;
    AVLOG(2, kProxyModule, "room-redirect request success");
    return;
  }
  if (result == -2) {
    AVLOG(1, kProxyModule, "room-redirect request time out");
    RoomRedirectError(3);
    return;
  }
  // -1, any other result, and success with a server refusal: the redirect failed; the redirect
  // room logic goes (it would otherwise stay and block every later redirect).
  if (result == -1) {
    AVLOG(1, kProxyModule, "room-redirect callback fail");
  } else {
    AVLOG(1, kProxyModule, "room-redirect request anou err");
  }
  m_status |= 1;
  RoomRedirectError(2);
}

void CAVGRoomLogicProxy::ChangeAVState_OnCallback(std::int32_t result, void* reply,
                                                  std::uint32_t type, std::uint32_t changeResult) {
  AVObjectPtr<IAVGChangeAVStateCallback> saved;
  {
    std::lock_guard<std::mutex> g(m_stateLock);
    saved = m_avCallback;
  }
  if (!saved) return;
  AVLOG(2, kProxyModule, "Redirect Room Change AV StateCallback");
  saved->OnChangeAVState(result, static_cast<Cs0x25_0x26::tagDataReply*>(reply), type,
                         changeResult);
}

// Normally does its work once per accepted redirect, when the new room first reports video states.
// It matches the views asked for in the origin with the members that have video in the new room,
// requests those, and starts the change-over with a wait that depends on whether video is
// expected.
void CAVGRoomLogicProxy::RequestView(bi_array* users) {
  if (users == nullptr || !m_viewsPending.load()) return;
  AVLOG(2, kProxyModule, "Room Redirect RequestView bRequested[%u]", 1u);
  AVObjectPtr<ICoreRoomLogic> current = Current();
  if (!current) return;
  const std::vector<tagRequestViewInfo> saved = current->GetRequestViewInfo();
  // With no saved views the wait follows the origin's receive mode: 5000 ms if it is non-zero, 100
  // ms if it is zero.
  if (saved.empty()) {
    AVLOG(2, kProxyModule, "Get Origin Request View Info Null");
    m_viewsPending = false;
    std::uint32_t wait = kWaitRedirectSuccessMs;
    if (current->GetVideoRecvMode() != 0) {
      AVLOG(2, kProxyModule, "TIMER_ELAPSE_WAIT_SEMI_AUTO_RECV_FIRST_FRAME");
      wait = kWaitSemiAutoFirstFrameMs;
    } else {
      AVLOG(2, kProxyModule, "TIMER_ELAPSE_REDIRECT_SUCCESS");
    }
    RoomRedirectSuccess(wait);
    return;
  }
  std::vector<tagRequestViewItem> mainItems;
  std::uint32_t mainFlags = 0, subFlags = 0;
  bool hasSub = false;
  for (const tagRequestViewInfo& info : saved) {
    // An entry with both bits set counts as main. Items from several main entries are joined,
    // while the flags come from the last one.
    if ((info.dwFlags & 1) != 0) {
      AVLOG(2, kProxyModule, "Has Main Request View flag[%u] : ", info.dwFlags);
      mainItems.insert(mainItems.end(), info.items.begin(), info.items.end());
      mainFlags = info.dwFlags;
    } else if ((info.dwFlags & 2) != 0) {
      AVLOG(2, kProxyModule, "Has Sub Request View flag[%u] : ", info.dwFlags);
      subFlags = info.dwFlags;
      hasSub = true;
    }
  }
  std::vector<tagAVGView> request;
  bool subNeeded = false;
  const std::int32_t count = users->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    bi_object* object = nullptr;
    if (!users->GetObject(i, &object) || object == nullptr) continue;
    if (object->IsKindOf("tagAVGUserInfo")) {
      auto* u = static_cast<tagAVGUserInfo*>(object);
      // Two fields share cFlag. With 0x21 the low four bits are 1, so the member has video, and
      // bits 4 to 6 give 2, so screen below is non-zero. With 0x20 there is a screen value but no
      // video.
      const bool hasVideo = (u->cFlag & 0x0F) == 1;
      AVLOG(2, kProxyModule, "[%llu] RequestView cFlag[%u] cClientType[%u] hasVideo[%u]",
            static_cast<unsigned long long>(u->u64Uin), u->cFlag, u->cClientType,
            hasVideo ? 1u : 0u);
      if (hasVideo) {
        // A member gets at most one main view, the first saved item with its id. Items for members
        // without video in the new room are left out.
        for (const tagRequestViewItem& item : mainItems) {
          if (item.u64Uin != u->u64Uin) continue;
          tagAVGView view;
          view.u64Uin = item.u64Uin;
          view.wWidth = static_cast<std::uint16_t>(item.dwWidth);
          view.wHeight = static_cast<std::uint16_t>(item.dwHeight);
          view.reserve = item.dwReserve;
          view.cView = item.cView;
          request.push_back(view);
          AVLOG(2, kProxyModule, "Redirect Room Need request main view Uin[%llu]",
                static_cast<unsigned long long>(u->u64Uin));
          break;
        }
      }
      const std::uint32_t screen = (u->cFlag >> 4) & 0x07;
      AVLOG(2, kProxyModule, "Redirect Room  cFlag[%u]", screen);
      if (screen != 0 && hasSub) {
        subNeeded = true;
        AVLOG(2, kProxyModule, "Redirect Room Need request sub view Uin[%llu]",
              static_cast<unsigned long long>(u->u64Uin));
      }
    }
    object->Release();
  }
  bool requested = false;
  if (AVObjectPtr<ICoreRoomLogic> redirect = Redirect()) {
    // Main and sub go out as one request with joined flags, not two. A sub request alone carries
    // no views, just its flags.
    if (!request.empty() && subNeeded) {
      requested = redirect->RequestView(request.data(), static_cast<std::uint32_t>(request.size()),
                                        mainFlags | subFlags, nullptr);
    } else if (subNeeded) {
      requested = redirect->RequestView(nullptr, 0, subFlags, nullptr);
    } else if (!request.empty()) {
      requested = redirect->RequestView(request.data(), static_cast<std::uint32_t>(request.size()),
                                        mainFlags, nullptr);
    }
    // Decides by need, not by success: if the room refuses the request, the wait is still 5000 ms.
    requested = requested || !request.empty() || subNeeded;
  }
  RoomRedirectSuccess(requested ? kWaitSemiAutoFirstFrameMs : kWaitRedirectSuccessMs);
  m_viewsPending = false;
}

// Brings the origin to its end according to its state. In states 0, 1 and 4 the swap timer is set
// at once; in state 2 the swap follows from the quit callback; in state 3 the origin goes on for
// waitMs and is then quit by its own timer.
void CAVGRoomLogicProxy::RoomRedirectSuccess(std::uint32_t waitMs) {
  AVObjectPtr<ICoreRoomLogic> current = Current();
  const std::uint32_t state = current ? current->GetRoomState() : 0;
  AVLOG(2, kProxyModule, "Room Redirect Success!, State[%u], WaitTime[%u]", state, waitMs);
  switch (state) {
    case 1:
      current->SetRoomState(0);
      SetTimer(waitMs, kTimerSwap, true);
      break;
    case 2:
      current->Quit(0, m_pOriginQuit);
      AVLOG(2, kProxyModule, "Accepting: Quit Origin Room");
      break;
    case 3:
      SetTimer(waitMs, kTimerQuitOrigin, true);
      break;
    default:
      SetTimer(waitMs, kTimerSwap, true);
      break;
  }
  // Success is reported before the swap has run, so the origin is normally still the current room
  // when the sink hears of it.
  RaiseRedirectStatus(0, 0);
}

// Closes the redirect room and leaves the report to kTimerError, which reads m_error. That timer
// is set by the quit callback or, when no quit was started, from here. Without a redirect room the
// sink is told at once.
void CAVGRoomLogicProxy::RoomRedirectError(std::uint32_t error) {
  m_error = error;
  AVObjectPtr<ICoreRoomLogic> redirect = Redirect();
  if (!redirect) {
    RaiseRedirectStatus(error, m_status.load());
    return;
  }
  AVLOG(1, kProxyModule, "room-redirect Close Room");
  switch (redirect->GetRoomState()) {
    case 1:
      redirect->SetRoomState(0);
      SetTimer(kWaitAfterQuitMs, kTimerError, true);
      break;
    case 2:
      if (!redirect->Quit(0, m_pRedirectQuit)) SetTimer(kWaitAfterQuitMs, kTimerError, true);
      break;
    case 3:
      if (!redirect->Quit(0, m_pRedirectQuit)) SetTimer(kWaitAfterQuitMs, kTimerError, true);
      redirect->SetUserListParam(0, 0);
      break;
    default:
      SetTimer(kWaitAfterQuitMs, kTimerError, true);
      break;
  }
}

void CAVGRoomLogicProxy::OnQuitRoomCallback() {
  if (!Redirect()) return;
  AVLOG(2, kProxyModule, "room-redirect redirect room quit room callback");
  // A timer and not a direct Destroy, so the room logic is not destroyed from inside its own quit
  // callback.
  SetTimer(kWaitAfterQuitMs, kTimerError, true);
}

void CAVGRoomLogicProxy::OnOrginRoomQuitCallback() {
  if (!Current()) return;
  AVLOG(2, kProxyModule, "Origin room quit room callback");
  SetTimer(kWaitAfterQuitMs, kTimerSwap, true);
}

void CAVGRoomLogicProxy::RaiseRedirectStatus(std::uint32_t error, std::uint32_t status) {
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnIpRedirectStatus(nullptr, error, status); });
}

void CAVGRoomLogicProxy::OnTimer(std::uint32_t timerId) {
  switch (timerId) {
    case kTimerSwap: {
      AVLOG(2, kProxyModule, "Timer: Room Redirect Success");
      AVObjectPtr<ICoreRoomLogic> old;
      AVObjectPtr<ICoreRoomLogic> fresh;
      {
        std::lock_guard<std::mutex> g(m_logicLock);
        // The swap needs both rooms; if Destroy has taken them, or the timer fires a second time,
        // nothing moves. Pointers and flag change under one lock, so Current gives the old room or
        // the new one, with no gap between.
        if (m_current && m_redirect) {
          old = std::move(m_current);
          m_current = std::move(m_redirect);
          m_hasRedirect = false;
          fresh = m_current;
        }
      }
      if (fresh) {
        m_videoSwitched = false;
        AVLOG(2, kProxyModule, "Swap Room Logic");
        // The new room keeps the member list going as the origin did.
        if (m_userListInterval.load() != 0) {
          fresh->SetUserListParam(m_userListInterval.load(), m_userListFailLimit.load());
        }
      }
      if (old) old->Destroy();
      m_status = 0;
      m_error = 0;
      break;
    }
    case kTimerError: {
      AVLOG(2, kProxyModule, "Timer: Room Redirect Error");
      AVObjectPtr<ICoreRoomLogic> redirect;
      {
        std::lock_guard<std::mutex> g(m_logicLock);
        redirect = std::move(m_redirect);
        m_hasRedirect = false;
      }
      if (!redirect) break;
      redirect->Destroy();
      m_videoSwitched = false;
      RaiseRedirectStatus(m_error.load(), m_status.load());
      m_error = 0;
      m_status = 0;
      break;
    }
    case kTimerQuitOrigin: {
      AVLOG(2, kProxyModule, "Timer: Quit Origin Room");
      if (AVObjectPtr<ICoreRoomLogic> current = Current()) {
        // If the quit does not start, its callback will not come, so the swap is set from here;
        // otherwise the redirect would stay and RoomRedirect would refuse new ones.
        if (!current->Quit(0, m_pOriginQuit)) SetTimer(kWaitAfterQuitMs, kTimerSwap, true);
        current->SetUserListParam(0, 0);
      }
      break;
    }
    default:
      break;
  }
}

// ---- notifications ----

// One delivery to the session's sink: the sink as it was when the delivery began, counted until
// the scope ends.
class CAVGRoomLogicProxy::DeliveryScope {
 public:
  // Without a sink nothing is entered, and the destructor leaves by the same test. Taking the
  // reference and adding the thread happen under one lock, so ClearRoomSink either removes the
  // sink first or sees this delivery and waits.
  explicit DeliveryScope(CAVGRoomLogicProxy* proxy) : m_proxy(proxy) {
    std::lock_guard<std::mutex> g(proxy->m_sinkLock);
    if (!proxy->m_sink) return;
    m_sink = proxy->m_sink;
    m_thread = xpthread_selfid();
    proxy->m_deliveries.push_back(m_thread);
  }
  ~DeliveryScope() {
    if (!m_sink) return;
    // The sink's reference goes outside the lock: the last one may run its destructor.
    AVObjectPtr<IAVGRoomSink> sink = std::move(m_sink);
    {
      std::lock_guard<std::mutex> g(m_proxy->m_sinkLock);
      auto& list = m_proxy->m_deliveries;
      for (auto it = list.begin(); it != list.end(); ++it) {
        // One entry goes, not all with this id: a thread can be in nested deliveries, and the
        // outer ones still count.
        if (*it == m_thread) {
          list.erase(it);
          break;
        }
      }
    }
    m_proxy->m_deliveriesDone.notify_all();
  }
  DeliveryScope(const DeliveryScope&) = delete;
  DeliveryScope& operator=(const DeliveryScope&) = delete;
  IAVGRoomSink* sink() const { return m_sink.Get(); }

 private:
  CAVGRoomLogicProxy* m_proxy;
  AVObjectPtr<IAVGRoomSink> m_sink;
  std::uint32_t m_thread = 0;
};

// Runs fn while the delivery is counted but without m_sinkLock, so the sink may call back into the
// proxy. Without a sink fn is not called.
template <typename F>
void CAVGRoomLogicProxy::Deliver(F&& fn) {
  DeliveryScope delivery(this);
  if (delivery.sink() != nullptr) fn(delivery.sink());
}

void CAVGRoomLogicProxy::RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                                  std::uint32_t newState) {
  if (FromRedirect(logic)) {
    if (newState == 3) {
      AVLOG(2, kProxyModule, "room-redirect start hello");
      // StartHello does nothing during a redirect, so the new room's hello has to be started here.
      logic->AsynStartHello();
      AVLOG(2, kProxyModule, "room-redirect connected");
      m_status |= 1;
    }
    return;
  }
  // The origin leaving while the redirect room is in room is not the session's business.
  if ((newState == 0 || newState == 4) && RedirectInRoom() && logic == Current().Get()) return;
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnStateChanged(logic, oldState, newState); });
  // State 0 is the end that closes made in state 4 wait for. The sink is told first, then the
  // answers are posted.
  if (newState != 0) return;
  AnswerWaitingCloses(logic != nullptr ? logic->GetRoomID() : 0);
}

// Writes a notification that goes to the sink unchanged, whichever room it comes from. Parameters
// and arguments are passed in brackets, so that their commas do not split them into further macro
// arguments.
#define AVG_PROXY_PASS(name, params, args)             \
  void CAVGRoomLogicProxy::name params {               \
    Deliver([&](IAVGRoomSink* to) { to->name args; }); \
  }
AVG_PROXY_PASS(RoomLogic_OnUserDelete, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserInfoUpdate, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserJoin, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserPosChanged, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserNetStateNotify, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnServerRefused, (ICoreRoomLogic * l, std::uint16_t c, std::int32_t v),
               (l, c, v))
AVG_PROXY_PASS(RoomLogic_OnConnectBreakup, (ICoreRoomLogic * l), (l))
AVG_PROXY_PASS(RoomLogic_OnServerKickOut, (ICoreRoomLogic * l, std::uint8_t t), (l, t))
AVG_PROXY_PASS(RoomLogic_OnRecvCodecHwFlag, (ICoreRoomLogic * l, std::uint32_t f), (l, f))
AVG_PROXY_PASS(RoomLogic_OnStreamTimeout, (ICoreRoomLogic * l, std::uint64_t u, std::uint8_t k),
               (l, u, k))
AVG_PROXY_PASS(RoomLogic_OnBanNotify, (ICoreRoomLogic * l, const tagBanNotifyInfo& i), (l, i))
// Left open which room's security setting counts: passed on from either.
AVG_PROXY_PASS(RoomLogic_OnGroupVideoSecuritySet, (ICoreRoomLogic * l, std::uint8_t v), (l, v))
#undef AVG_PROXY_PASS

std::int32_t CAVGRoomLogicProxy::RoomLogic_OnRoomEvent(ICoreRoomLogic* l, std::uint32_t e,
                                                       std::uint32_t v, const void* d) {
  std::int32_t answer = 0;
  Deliver([&](IAVGRoomSink* to) { answer = to->RoomLogic_OnRoomEvent(l, e, v, d); });
  return answer;
}

void CAVGRoomLogicProxy::RoomLogic_OnUserVideoStateChanged(ICoreRoomLogic* l, bi_array* users) {
  if (FromRedirect(l)) {
    AVLOG(2, kProxyModule, "Redirect Room Videostate Changed");
    RequestView(users);
  }
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnUserVideoStateChanged(l, users); });
}

void CAVGRoomLogicProxy::RoomLogic_OnFillRequestInfo(ICoreRoomLogic* l,
                                                     tagAVGAbilityOption* option) {
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnFillRequestInfo(l, option); });
}

void CAVGRoomLogicProxy::RoomLogic_OnHelloBegin(ICoreRoomLogic* l, tagHelloSend* h) {
  DeliveryScope delivery(this);
  if (delivery.sink() != nullptr) {
    delivery.sink()->RoomLogic_OnHelloBegin(l, h);
  } else if (FromRedirect(l) && !m_helloEnd.load()) {
    m_status |= 1;
    AVLOG(2, kProxyModule, "Room Redirect Hello Begin");
  }
}

void CAVGRoomLogicProxy::RoomLogic_OnHelloEnd(ICoreRoomLogic* l, std::uint32_t rtt,
                                              std::uint16_t upLoss) {
  if (FromRedirect(l)) {
    // The exchange lets just the first end set the status bit and write the log line. The redirect
    // room's round trip and loss are kept from the sink.
    if (!m_helloEnd.exchange(true)) {
      AVLOG(2, kProxyModule, "Room Redirect Hello End");
      m_status |= 1;
    }
    return;
  }
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnHelloEnd(l, rtt, upLoss); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecv0x1BScPush(ICoreRoomLogic* l, tagAVGAbilityOption* push) {
  // Dropped from the redirect room, unlike the push in RoomLogic_OnRecvQosPush, which is passed on
  // from both rooms.
  if (FromRedirect(l)) return;
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnRecv0x1BScPush(l, push); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvQosPush(ICoreRoomLogic* l, tagAVGAbilityOption* push,
                                                 tagQosAudioParam* a, tagVideoQosPush* v) {
  if (FromRedirect(l)) AVLOG(2, kProxyModule, "room-redirect on recvqospush");
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnRecvQosPush(l, push, a, v); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvVideoFastCtrl(ICoreRoomLogic* l,
                                                       const tagVideoFastCtrl& record) {
  DeliveryScope delivery(this);
  if (delivery.sink() == nullptr) return;
  if (Redirect()) {
    AVLOG(2, kProxyModule, "redirecting. igrone OnRecvVideoFastCtrl");
    return;
  }
  delivery.sink()->RoomLogic_OnRecvVideoFastCtrl(l, record);
}

void CAVGRoomLogicProxy::RoomLogic_OnSelfAudioBeSelected(ICoreRoomLogic* l, std::uint8_t selected) {
  // A redirect room's word on our audio counts once it is in state 3; the current room has no such
  // condition here.
  if (FromRedirect(l) && l->GetRoomState() != 3) return;
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnSelfAudioBeSelected(l, selected); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvOtherScPush(ICoreRoomLogic* l, tagScPushPacketRecv* push) {
  if (FromRedirect(l) && l->GetRoomState() != 3) return;
  Deliver([&](IAVGRoomSink* to) { to->RoomLogic_OnRecvOtherScPush(l, push); });
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvIpRedirectScPush(ICoreRoomLogic* l, std::uint64_t v,
                                                          const std::u16string& text,
                                                          std::uint32_t a, std::uint32_t b) {
  DeliveryScope delivery(this);
  if (delivery.sink() == nullptr) return;
  m_status |= 1;
  AVLOG(2, kProxyModule, "recv roomlogic ip redirect scpush");
  if (Redirect()) {
    AVLOG(1, kProxyModule, "redirecting. igrone ip redirect scpush");
    return;
  }
  AVLOG(2, kProxyModule, "notify ip redirect scpush");
  delivery.sink()->RoomLogic_OnRecvIpRedirectScPush(l, v, text, a, b);
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvCustomData(ICoreRoomLogic* l, const std::uint64_t* data) {
  DeliveryScope delivery(this);
  IAVGRoomSink* sink = delivery.sink();
  if (sink == nullptr) {
    AVLOG(1, kProxyModule,
          "CAVGRoomLogicProxy::RoomLogic_OnRecvCustomData error!! m_pRoomSink not exist");
    return;
  }
  sink->RoomLogic_OnRecvCustomData(l, data);
}

// With both rooms in state 3 the same media can come twice. Kind 1 is passed on from both; other
// kinds come from one room at a time, the origin until the redirect room delivers kind 2, 3 or 7
// with frame flag 0, the redirect room after that. Without a redirect room in state 3 the packet
// goes straight through.
void CAVGRoomLogicProxy::RoomLogic_OnRecvStream(ICoreRoomLogic* l, tagStreamPacket* packet,
                                                void* adjust) {
  DeliveryScope delivery(this);
  IAVGRoomSink* sink = delivery.sink();
  if (sink == nullptr || packet == nullptr) return;
  AVObjectPtr<ICoreRoomLogic> redirect = RedirectInRoom();
  if (!redirect) {
    sink->RoomLogic_OnRecvStream(l, packet, adjust);
    return;
  }
  const bool fromRedirect = l == redirect.Get();
  const std::uint8_t* body = packet->bufPayload.m_pData;
  const std::uint32_t length = packet->bufPayload.m_uLength;
  // Payloads of up to 4 bytes get kind 0 and those of up to 5 get flag 0xFF, so a cut packet is
  // not read past its end and cannot cause the switch.
  const std::uint8_t kind = body != nullptr && length > 4 ? body[4] : 0;
  const std::uint8_t frameFlag = body != nullptr && length > 5 ? body[5] : 0xFF;
  std::uint32_t zero = 0;
  if (kind == 1) {
    sink->RoomLogic_OnRecvStream(l, packet, adjust);
    return;
  }
  // The switch is set before the test below, so the packet that causes it is itself delivered.
  // RoomRedirect and the swap and error timers set it back.
  if (fromRedirect && !m_videoSwitched.load() && (kind == 2 || kind == 3 || kind == 7) &&
      frameFlag == 0) {
    m_videoSwitched = true;
  }
  // Passes when sender and switch agree: before the switch, false == false lets the origin through
  // and drops the redirect room; after it, true == true does the reverse. The sink gets a local
  // zero in place of adjust, so that pointer is good for this call alone.
  if (m_videoSwitched.load() == fromRedirect) sink->RoomLogic_OnRecvStream(l, packet, &zero);
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvStreamArrival(ICoreRoomLogic* l, std::uint64_t uin,
                                                       std::uint32_t seq, const std::uint8_t* media,
                                                       std::uint32_t length) {
  DeliveryScope delivery(this);
  if (IAVGRoomSink* sink = delivery.sink()) {
    sink->RoomLogic_OnRecvStreamArrival(l, uin, seq, media, length);
  }
}

}  // namespace morvane::av
