#include "av/engine/tests/support/SessionRoomLogic.h"

#include <cstdio>

#include "av/engine/Include/SpeciUDTParam.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/Cs0x25_0x26.h"
#include "av/engine/RoomLogic/MembersAndViews.h"
#include "platform/ComponentRegistry.h"

namespace avengine_test {

using namespace morvane::av;

SessionRoomLogic::~SessionRoomLogic() = default;

void SessionRoomLogic::Record(std::string text) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(std::move(text));
}

std::vector<std::string> SessionRoomLogic::Calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

std::vector<std::string> SessionRoomLogic::CallsOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& c : Calls())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

IAVGRoomSink* SessionRoomLogic::Sink() {
  std::lock_guard<std::mutex> g(mutex_);
  return sink_.Get();
}

std::vector<tagVideoFastCtrl> SessionRoomLogic::FastCtrls() {
  std::lock_guard<std::mutex> g(mutex_);
  return fastCtrls_;
}

std::vector<std::vector<std::uint8_t>> SessionRoomLogic::SentStreams() {
  std::lock_guard<std::mutex> g(mutex_);
  return streams_;
}

std::uint32_t SessionRoomLogic::GetRoomState() {
  std::lock_guard<std::mutex> g(mutex_);
  return state_;
}

void SessionRoomLogic::SetRoomState(std::uint32_t state) {
  Record("SetRoomState " + std::to_string(state));
  std::lock_guard<std::mutex> g(mutex_);
  state_ = state;
}

void SessionRoomLogic::Request_AsynCallback(IAVGRoomRequestCallback* callback, std::int32_t eResult,
                                            std::int32_t nRetCode, tagCsCmdDataReply*,
                                            std::uint32_t roomId, std::uint32_t bNewRoom,
                                            std::uint32_t value, tagAbilityOptionRes*,
                                            const std::vector<tagRoomUserEntry>& users) {
  Record("Request_AsynCallback " + std::to_string(eResult));
  if (callback != nullptr) {
    callback->OnRequestCallback(callback, eResult, nRetCode, nullptr, roomId, bNewRoom, value,
                                users);
  }
}

bool SessionRoomLogic::Create(std::uint32_t id, const tagCsServerEntry*, std::uint32_t count,
                              const std::uint8_t*, std::uint32_t authLength, SessionProxy*,
                              IAVGRoomSink* sink) {
  Record("Create " + std::to_string(id) + " " + std::to_string(count) + " " +
         std::to_string(authLength));
  if (!createOk) return false;
  std::lock_guard<std::mutex> g(mutex_);
  sink_.Assign(sink);
  return true;
}

void SessionRoomLogic::Destroy() {
  Record("Destroy");
  std::lock_guard<std::mutex> g(mutex_);
  sink_.Reset();
  quit_.Reset();
  request_.Reset();
}

bool SessionRoomLogic::Request(bool protobufMode, tagAVGAbilityOption* option,
                               IAVGRoomRequestCallback* callback, std::uint32_t value1,
                               std::uint32_t value2, std::uint32_t extra) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    request_.Assign(callback);
  }
  char text[160];
  std::snprintf(text, sizeof text, "Request pb=%d v=%u,%u extra=%d os=%s flags=0x%x role=%u",
                protobufMode ? 1 : 0, value1, value2, static_cast<std::int32_t>(extra),
                option != nullptr ? option->stGeneral.strOS.c_str() : "-",
                option != nullptr ? option->dwFlags : 0,
                option != nullptr ? option->stGeneral.dwGeneralRoleType : 0);
  Record(text);
  return requestOk;
}

bool SessionRoomLogic::Quit(std::uint32_t reason, IAVGRoomQuitCallback* callback) {
  Record("Quit " + std::to_string(reason));
  if (!quitOk) return false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = 4;
    quit_.Assign(callback);
  }
  if (quitAnswersAtOnce) AnswerQuit(0);
  return true;
}

void SessionRoomLogic::AnswerQuit(std::int32_t result) {
  AVObjectPtr<IAVGRoomQuitCallback> callback;
  AVObjectPtr<IAVGRoomSink> sink;
  {
    std::lock_guard<std::mutex> g(mutex_);
    callback = std::move(quit_);
    state_ = 0;
    sink = sink_;
  }
  if (sink) sink->RoomLogic_OnStateChanged(this, 4, 0);
  if (callback) callback->OnQuitCallback(result, nullptr, roomId);
}

void SessionRoomLogic::AnswerRequest(std::int32_t result, std::int32_t retCode) {
  AVObjectPtr<IAVGRoomRequestCallback> callback;
  {
    std::lock_guard<std::mutex> g(mutex_);
    callback = std::move(request_);
  }
  if (callback)
    callback->OnRequestCallback(callback.Get(), result, retCode, nullptr, roomId, 0, 0, {});
}

void SessionRoomLogic::SetUDTVersion(std::uint32_t version) {
  Record("SetUDTVersion " + std::to_string(version));
}

bool SessionRoomLogic::ChangeAVState(std::uint32_t state, IAVGChangeAVStateCallback*) {
  Record("ChangeAVState " + std::to_string(state));
  return true;
}

bool SessionRoomLogic::GetRequestedAVState(std::uint32_t* state, IAVGChangeAVStateCallback** cb) {
  if (!avStateAsked) return false;
  *state = avState;
  *cb = avCallback.Get();
  if (*cb != nullptr) (*cb)->AddRef();
  return true;
}

bool SessionRoomLogic::RequestView(const tagAVGView* views, std::uint32_t count,
                                   std::uint32_t flags, IAVGRequestViewCallback*) {
  std::string text = "RequestView flags=" + std::to_string(flags);
  for (std::uint32_t i = 0; i < count; ++i) text += " " + std::to_string(views[i].u64Uin);
  Record(text);
  return true;
}

void SessionRoomLogic::AsynStartHello() { Record("AsynStartHello"); }

bool SessionRoomLogic::SendStream(const std::uint8_t* data, std::uint32_t length,
                                  std::uint32_t value, std::uint8_t kind, std::uint32_t value2) {
  Record("SendStream " + std::to_string(length) + " kind=" + std::to_string(kind) +
         " v=" + std::to_string(value) + "," + std::to_string(value2));
  std::lock_guard<std::mutex> g(mutex_);
  streams_.emplace_back(data, data + length);
  return true;
}

void SessionRoomLogic::SetGroupID(std::uint32_t groupId) {
  Record("SetGroupID " + std::to_string(groupId));
}

bool SessionRoomLogic::SetUDTParam(const tagSpeciUDTParam* param) {
  Record(param != nullptr ? "SetUDTParam flag=" + std::to_string(param->dwFlag)
                          : std::string("SetUDTParam none"));
  return true;
}

bool SessionRoomLogic::SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {
  Record("SetUserListParam " + std::to_string(intervalMs) + " " + std::to_string(failLimit));
  return true;
}

bool SessionRoomLogic::SendScPushReply(tagScPushPacketRecv*, tagScPushDataReply* reply) {
  Record("SendScPushReply " + std::to_string(reply != nullptr ? reply->bufBody.m_uLength : 0));
  return true;
}

void SessionRoomLogic::SetUserQuality(std::uint64_t tinyId, std::uint32_t first,
                                      std::uint32_t second) {
  Record("SetUserQuality " + std::to_string(tinyId) + " " + std::to_string(first) + " " +
         std::to_string(second));
}

bool SessionRoomLogic::SendVideoFastCtrl(const tagVideoFastCtrl& record) {
  Record("SendVideoFastCtrl " + std::to_string(record.optType));
  std::lock_guard<std::mutex> g(mutex_);
  fastCtrls_.push_back(record);
  return true;
}

std::int32_t SessionRoomLogic::GetRoomEventData(std::uint32_t event, std::uint32_t value,
                                               void* data) {
  Record("GetRoomEventData " + std::to_string(event) + " " + std::to_string(value));
  if (event != 1 || data == nullptr) return 1;
  auto* words = static_cast<std::uint32_t*>(data);
  words[0] = 0x7F000001;
  words[1] = 18600;
  return 0;
}

ICoreRoomLogic* SessionRoomLogicFactory::CreateRoomLogic() {
  auto* logic = new SessionRoomLogic();
  logic->createOk = createOk;
  logic->requestOk = requestOk;
  logic->quitOk = quitOk;
  logic->AddRef();
  std::lock_guard<std::mutex> g(mutex_);
  made_.push_back(logic);
  return logic;
}

std::vector<SessionRoomLogic*> SessionRoomLogicFactory::Made() {
  std::lock_guard<std::mutex> g(mutex_);
  return made_;
}

SessionRoomLogicFactory::~SessionRoomLogicFactory() {
  for (auto* logic : made_) logic->Release();
}

std::shared_ptr<SessionRoomLogicFactory> RegisterSessionRoomLogicFactory() {
  auto factory = std::make_shared<SessionRoomLogicFactory>();
  platform::ComponentRegistry::instance().put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName,
                                                                    factory);
  return factory;
}

void UnregisterSessionRoomLogicFactory() {
  platform::ComponentRegistry::instance().put<IAVGRoomLogicFactory>(kAVGRoomLogicFactoryName,
                                                                    nullptr);
}

}  // namespace avengine_test
