#include "av/engine/RoomLogic/AVGRoomLogicProxy.h"

#include <utility>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/client/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {
constexpr char kProxyModule[] = "ZERIZA";
constexpr std::uint32_t kOptionTextBit = 0x400;
}  // namespace

CAVGRoomLogicProxy::CAVGRoomLogicProxy()
    : m_pDelegate(new AVGRoomSinkDelegate<CAVGRoomLogicProxy>(this)) {}

CAVGRoomLogicProxy::~CAVGRoomLogicProxy() {
  DetachAsynCalls();
  Destroy();
  if (m_pSession != nullptr) m_pSession->Release();
  m_pDelegate->Release();
}

bool CAVGRoomLogicProxy::Create(std::uint32_t roomId, const tagCsServerEntry* servers,
                                std::uint32_t count, const std::uint8_t* auth,
                                std::uint32_t authLength, SessionProxy* session,
                                IAVGRoomSink* sink) {
  auto factory = platform::ComponentRegistry::instance().get<IAVGRoomLogicFactory>(
      kAVGRoomLogicFactoryName);
  if (!factory) {
    AVLOG(1, kProxyModule, "room logic proxy: no room logic factory registered");
    return false;
  }
  AVObjectPtr<ICoreRoomLogic> logic;
  logic.Adopt(factory->CreateRoomLogic());
  if (!logic || !logic->Create(roomId, servers, count, auth, authLength, session, m_pDelegate)) {
    if (logic) logic->Destroy();
    return false;
  }
  AVLOG(2, kProxyModule, "room logic proxy create roomlogic");
  {
    std::lock_guard<std::mutex> g(m_sinkLock);
    m_sink.Assign(sink);
  }
  if (session != nullptr) session->AddRef();
  if (m_pSession != nullptr) m_pSession->Release();
  m_pSession = session;
  std::lock_guard<std::mutex> g(m_logicLock);
  m_current = std::move(logic);
  return true;
}

void CAVGRoomLogicProxy::Destroy() {
  AVObjectPtr<ICoreRoomLogic> logic;
  {
    std::lock_guard<std::mutex> g(m_logicLock);
    logic = std::move(m_current);
  }
  if (logic) logic->Destroy();
  AVObjectPtr<IAVGRoomQuitCallback> pending;
  {
    std::lock_guard<std::mutex> g(m_closeLock);
    pending = std::move(m_pendingQuit);
  }
  // A close still waiting for the quit under way is answered by the room's end.
  if (pending) PostQuitAnswer(pending.Get(), static_cast<std::int32_t>(m_pendingReason), 0);
}

AVObjectPtr<ICoreRoomLogic> CAVGRoomLogicProxy::Current() {
  std::lock_guard<std::mutex> g(m_logicLock);
  return m_current;
}

void CAVGRoomLogicProxy::PostQuitAnswer(IAVGRoomQuitCallback* callback, std::int32_t result,
                                        std::uint32_t roomId) {
  if (callback == nullptr) return;
  AVObjectPtr<IAVGRoomQuitCallback> keep(callback);
  auto answer = [keep, result, roomId] { keep->OnQuitCallback(result, nullptr, roomId); };
  // Not bound to the proxy: the answer is owed also when the proxy goes first.
  if (!PostMainThreadTask(answer)) answer();
}

bool CAVGRoomLogicProxy::Close(std::uint32_t reason, IAVGRoomQuitCallback* callback) {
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
      if (!logic->Quit(reason, callback)) {
        AVLOG(1, kProxyModule, "Close Room: quit not started");
        logic->SetRoomState(0);
        PostQuitAnswer(callback, -2, roomId);
      }
      break;
    default: {  // 4: the quit under way ends the room
      std::lock_guard<std::mutex> g(m_closeLock);
      m_pendingQuit.Assign(callback);
      m_pendingReason = reason;
      break;
    }
  }
  return true;
}

void CAVGRoomLogicProxy::ClearRoomSink() {
  std::lock_guard<std::mutex> g(m_sinkLock);
  m_sink.Reset();
}

bool CAVGRoomLogicProxy::QueryCoreRoomLogic(ICoreRoomLogic** out) {
  if (out == nullptr) return false;
  *out = Current().Detach();
  return *out != nullptr;
}

bool CAVGRoomLogicProxy::SaveAVGAbilityOption(const tagAVGAbilityOption* option) {
  AVLOG(2, kProxyModule, "save avg ability option");
  if (option == nullptr) return false;
  if (!m_savedOption) m_savedOption.Adopt(new tagAVGAbilityOption());
  if ((option->dwFlags & kOptionTextBit) != 0) {
    m_savedOption->dwFlags |= kOptionTextBit;
    m_savedOption->strItem12 = option->strItem12;
  }
  return true;
}

void CAVGRoomLogicProxy::StartHello() {
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) logic->AsynStartHello();
}

bool CAVGRoomLogicProxy::SendStream(const std::uint8_t* data, std::uint32_t length,
                                    std::uint32_t value, std::uint8_t kind, std::uint32_t value2) {
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  return logic && logic->SendStream(data, length, value, kind, value2);
}

std::uint32_t CAVGRoomLogicProxy::GetRoomState() {
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  return logic ? logic->GetRoomState() : 0;
}

std::uint32_t CAVGRoomLogicProxy::SetRoomState(std::uint32_t state) {
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  if (!logic) return 0;
  logic->SetRoomState(state);
  return state;
}

bool CAVGRoomLogicProxy::SendScPushReply(tagScPushPacketRecv* push, CBIBuffer* reply) {
  AVObjectPtr<ICoreRoomLogic> logic = Current();
  return logic && logic->GetRoomState() == 3 && logic->SendScPushReply(push, reply);
}

void CAVGRoomLogicProxy::SetUserQuality(std::uint64_t tinyId, std::uint32_t first,
                                        std::uint32_t second) {
  if (AVObjectPtr<ICoreRoomLogic> logic = Current()) logic->SetUserQuality(tinyId, first, second);
}

bool CAVGRoomLogicProxy::RoomRedirect(std::uint32_t, const tagCsServerEntry*, std::uint32_t,
                                      tagAVGAbilityOption*, const std::uint8_t*, std::uint32_t) {
  AVLOG(1, kProxyModule, "room redirect refused: not available in this build");
  return false;
}

// ---- notifications ----

template <typename F>
void CAVGRoomLogicProxy::Deliver(F&& fn) {
  std::lock_guard<std::mutex> g(m_sinkLock);
  if (m_sink) fn(m_sink.Get());
}

void CAVGRoomLogicProxy::RoomLogic_OnStateChanged(ICoreRoomLogic* logic, std::uint32_t oldState,
                                                  std::uint32_t newState) {
  Deliver([&](IAVGRoomSink* s) { s->RoomLogic_OnStateChanged(logic, oldState, newState); });
  if (newState != 0) return;
  AVObjectPtr<IAVGRoomQuitCallback> pending;
  std::uint32_t reason = 0;
  {
    std::lock_guard<std::mutex> g(m_closeLock);
    pending = std::move(m_pendingQuit);
    reason = m_pendingReason;
  }
  if (pending) {
    PostQuitAnswer(pending.Get(), static_cast<std::int32_t>(reason),
                   logic != nullptr ? logic->GetRoomID() : 0);
  }
}

#define AVG_PROXY_PASS(name, params, args) \
  void CAVGRoomLogicProxy::name params { Deliver([&](IAVGRoomSink* to) { to->name args; }); }
AVG_PROXY_PASS(RoomLogic_OnUserDelete, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserInfoUpdate, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserJoin, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserPosChanged, (ICoreRoomLogic * l, bi_array* u), (l, u))
AVG_PROXY_PASS(RoomLogic_OnUserVideoStateChanged, (bi_array * u, ICoreRoomLogic* l), (u, l))
AVG_PROXY_PASS(RoomLogic_OnHelloBegin, (ICoreRoomLogic * l, tagHelloSend* h), (l, h))
AVG_PROXY_PASS(RoomLogic_OnHelloEnd, (std::uint32_t r, std::uint16_t u), (r, u))
AVG_PROXY_PASS(RoomLogic_OnRecv0x1BScPush, (tagAVGAbilityOption * p), (p))
AVG_PROXY_PASS(RoomLogic_OnRecvQosPush,
               (tagAVGAbilityOption * p, tagQosAudioParam* a, tagVideoQosPush* v), (p, a, v))
AVG_PROXY_PASS(RoomLogic_OnRecvVideoFastCtrl, (const tagVideoFastCtrl& r), (r))
AVG_PROXY_PASS(RoomLogic_OnUserNetStateNotify, (tag_pt_obj * r), (r))
AVG_PROXY_PASS(RoomLogic_OnSelfAudioBeSelected, (bool s), (s))
AVG_PROXY_PASS(RoomLogic_OnRecvOtherScPush, (ICoreRoomLogic * l, tagScPushPacketRecv* p), (l, p))
AVG_PROXY_PASS(RoomLogic_OnServerRefused, (ICoreRoomLogic * l, std::uint16_t c, std::uint32_t v),
               (l, c, v))
AVG_PROXY_PASS(RoomLogic_OnConnectBreakup, (ICoreRoomLogic * l), (l))
AVG_PROXY_PASS(RoomLogic_OnServerKickOut, (ICoreRoomLogic * l, std::uint8_t t), (l, t))
AVG_PROXY_PASS(RoomLogic_OnRecvCodecHwFlag, (std::uint32_t f), (f))
AVG_PROXY_PASS(RoomLogic_OnGroupVideoSecuritySet, (std::uint8_t v), (v))
AVG_PROXY_PASS(RoomLogic_OnRecvIpRedirectScPush,
               (std::uint64_t v, const std::u16string& t, std::uint32_t a, std::uint32_t b),
               (v, t, a, b))
AVG_PROXY_PASS(RoomLogic_OnIpRedirectStatus, (std::uint32_t e, std::uint32_t s), (e, s))
AVG_PROXY_PASS(RoomLogic_OnRoomEvent,
               (ICoreRoomLogic * l, std::uint32_t e, std::uint32_t v, void* d), (l, e, v, d))
AVG_PROXY_PASS(RoomLogic_OnStreamTimeout, (std::uint64_t u, std::uint8_t k), (u, k))
#undef AVG_PROXY_PASS

bool CAVGRoomLogicProxy::RoomLogic_OnFillRequestInfo(tagAVGAbilityOption* option) {
  bool filled = false;
  Deliver([&](IAVGRoomSink* s) { filled = s->RoomLogic_OnFillRequestInfo(option); });
  return filled;
}

// Custom data and received streams go out without the sink lock (the session answers them on
// the calling thread and may take its time).
void CAVGRoomLogicProxy::RoomLogic_OnRecvCustomData(const std::uint64_t* data) {
  AVObjectPtr<IAVGRoomSink> sink;
  {
    std::lock_guard<std::mutex> g(m_sinkLock);
    sink = m_sink;
  }
  if (sink) sink->RoomLogic_OnRecvCustomData(data);
}

void CAVGRoomLogicProxy::RoomLogic_OnRecvStream(tagStreamPacket* packet,
                                                const std::uint32_t* adjust) {
  AVObjectPtr<IAVGRoomSink> sink;
  {
    std::lock_guard<std::mutex> g(m_sinkLock);
    sink = m_sink;
  }
  if (sink) sink->RoomLogic_OnRecvStream(packet, adjust);
}

}  // namespace morvane::av
