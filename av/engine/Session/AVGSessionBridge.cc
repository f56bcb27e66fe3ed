#include "av/engine/Session/AVGSessionBridge.h"

#include <utility>

#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/RoomLogic/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "av/engine/Session/AVGSession.h"

namespace morvane::av::session_bridge {

namespace {

class RequestDoneCallback final : public IAVGRoomRequestCallback {
 public:
  explicit RequestDoneCallback(RequestDone done) : m_done(std::move(done)) {}
  void OnRequestCallback(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t roomId,
                         std::uint32_t bNewRoom, std::uint32_t value) override {
    if (m_done) m_done(eResult, nRetCode, roomId, bNewRoom, value);
  }

 private:
  RequestDone m_done;
};

class ViewDoneCallback final : public IAVGRequestViewCallback {
 public:
  explicit ViewDoneCallback(ViewDone done) : m_done(std::move(done)) {}
  void OnRequestView(IAVGRequestViewCallback*, std::int32_t eResult,
                     Cs0x13_0x14::tagDataReply* reply) override {
    if (!m_done) return;
    const bool hasReply = reply != nullptr && eResult != EAVGCALLBACK_TIMEOUT;
    m_done(eResult, hasReply, reply != nullptr ? reply->nRetCode : 1,
           reply != nullptr ? std::string(reply->strRetMsg.GetData()) : std::string());
  }

 private:
  ViewDone m_done;
};

class AVStateDoneCallback final : public IAVGChangeAVStateCallback {
 public:
  explicit AVStateDoneCallback(AVStateDone done) : m_done(std::move(done)) {}
  void OnChangeAVState(std::int32_t eResult, Cs0x25_0x26::tagDataReply* reply,
                       std::uint32_t eChangeType, std::uint32_t eChangeResult) override {
    if (!m_done) return;
    const bool hasReply = reply != nullptr && eResult != EAVGCALLBACK_TIMEOUT;
    m_done(eResult, hasReply, reply != nullptr ? reply->nRetCode : 1,
           reply != nullptr ? std::string(reply->strRetMsg.GetData()) : std::string(), eChangeType,
           eChangeResult);
  }

 private:
  AVStateDone m_done;
};

}  // namespace

bool ChangeAVState(ICoreSession* session, std::uint32_t state, AVStateDone done) {
  ICoreRoomLogic* raw = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&raw)) return false;
  AVObjectPtr<ICoreRoomLogic> logic;
  logic.Adopt(raw);
  AVObjectPtr<AVStateDoneCallback> callback;
  callback.Adopt(new AVStateDoneCallback(std::move(done)));
  return logic->ChangeAVState(state, callback.Get());
}

bool RequestView(ICoreSession* session, const std::vector<ViewItem>& items, std::uint32_t flags,
                 ViewDone done) {
  ICoreRoomLogic* raw = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&raw)) return false;
  AVObjectPtr<ICoreRoomLogic> logic;
  logic.Adopt(raw);
  std::vector<tagAVGView> views;
  views.reserve(items.size());
  for (const ViewItem& item : items) {
    tagAVGView v;
    v.u64Uin = item.tinyId;
    v.wHeight = item.height;
    v.wWidth = item.width;
    v.cView = item.view;
    v.reserve = item.reserve;
    views.push_back(v);
  }
  AVObjectPtr<ViewDoneCallback> callback;
  callback.Adopt(new ViewDoneCallback(std::move(done)));
  return logic->RequestView(views.empty() ? nullptr : views.data(),
                            static_cast<std::uint32_t>(views.size()), flags, callback.Get());
}

ICoreSession* CreateSession(IAVGSessionSink* sink) {
  auto* session = new CAVGSession();
  if (!session->CreateSession(sink)) {
    session->Release();
    return nullptr;
  }
  return session;
}

bool Enter(ICoreSession* session, bool isSwitch, std::uint32_t roomId,
           const std::vector<Server>& servers, std::uint32_t flags, std::uint8_t peer,
           const std::string& clientVersion, const std::string& auth, RequestDone done,
           std::uint32_t value1, std::uint32_t value2, std::uint32_t groupId) {
  if (session == nullptr) return false;
  std::vector<tagCsServerEntry> entries;
  entries.reserve(servers.size());
  for (const Server& s : servers) {
    tagCsServerEntry e;
    e.dwIP = s.ip;
    e.wPort = s.port;
    e.cTCP = s.tcp;
    entries.push_back(e);
  }
  TagObjPtr<tagAVGAbilityOption> option;
  option.Adopt(new tagAVGAbilityOption());
  option->dwFlags = flags;
  option->stGeneral.cPeer = peer;
  option->stGeneral.strClientVersion = clientVersion;
  AVObjectPtr<RequestDoneCallback> callback;
  callback.Adopt(new RequestDoneCallback(std::move(done)));
  const auto* key = reinterpret_cast<const std::uint8_t*>(auth.data());
  const auto keyLength = static_cast<std::uint32_t>(auth.size());
  const auto count = static_cast<std::uint32_t>(entries.size());
  return isSwitch ? session->SwitchRoom(roomId, entries.data(), count, option.Get(), key, keyLength,
                                        callback.Get(), value1, value2, groupId)
                  : session->Request(roomId, entries.data(), count, option.Get(), key, keyLength,
                                     callback.Get(), value1, value2, groupId);
}

bool RoomState(ICoreSession* session, std::uint32_t* state) {
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return false;
  if (state != nullptr) *state = logic->GetRoomState();
  logic->Release();
  return true;
}

void SetUserListParam(ICoreSession* session, std::uint32_t intervalMs, std::uint32_t failLimit) {
  if (session != nullptr) session->SetUserListParam(intervalMs, failLimit);
}

void SetUDTV3Disabled(ICoreSession* session, std::uint32_t value) {
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return;
  logic->SetUDTV3Disabled(value);
  logic->Release();
}

IEmbedSubCmdSender* EmbedCmdSender(ICoreSession* session, AVObject** keep) {
  *keep = nullptr;
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return nullptr;
  auto* room = dynamic_cast<CAVGRoomLogic*>(logic);
  if (room == nullptr) {
    logic->Release();
    return nullptr;
  }
  *keep = logic;
  return room->GetEmbedCmdSender();
}

void SendEmbedCmd(ICoreSession* session, std::uint16_t type, const std::uint8_t* data,
                  std::uint32_t length, IAVEmbedCmdCallback* callback) {
  ICoreRoomLogic* logic = nullptr;
  if (session == nullptr || !session->QueryCoreRoomLogic(&logic)) return;
  if (auto* room = dynamic_cast<CAVGRoomLogic*>(logic)) {
    room->SendEmbedCmd(type, data, length, callback);
  }
  logic->Release();
}

}  // namespace morvane::av::session_bridge
