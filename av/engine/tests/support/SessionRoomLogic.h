#pragma once
// A scripted room logic for the session and its room proxy, made by a factory registered under
// `kAVGRoomLogicFactoryName`: it records every call ("Create 7 2", "SetRoomState 1",
// "Request pb=1 v=1,0 extra=4", "Quit 0") with the thread it came on, answers as scripted, and
// lets the test raise the room sink's notifications and answer a quit.
//
// Thread safety: any thread; a lock guards the log and the script.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/IAVGRoomSink.h"
#include "avbase/common/AVObjectPtr.h"

namespace avengine_test {

class SessionRoomLogic final : public morvane::av::ICoreRoomLogic {
 public:
  // Script.
  bool createOk = true;
  bool requestOk = true;
  bool quitOk = true;
  // Quit answers at once with this result when set (else the test calls AnswerQuit).
  bool quitAnswersAtOnce = false;
  std::uint32_t roomId = 7;
  std::uint32_t videoRecvMode = 0;
  std::vector<morvane::av::tagRequestViewInfo> viewInfo;
  // The AV state `GetRequestedAVState` answers (none when `avStateAsked` is false).
  bool avStateAsked = false;
  std::uint32_t avState = 0;
  morvane::av::AVObjectPtr<morvane::av::IAVGChangeAVStateCallback> avCallback;

  std::vector<std::string> Calls();
  std::vector<std::string> CallsOf(const std::string& prefix);
  // The room sink given to Create (the proxy's), or null.
  morvane::av::IAVGRoomSink* Sink();
  // Answers the running quit with `result` and room state 0.
  void AnswerQuit(std::int32_t result);
  // Answers the last request (state 3 first when `result` and `retCode` are 0).
  void AnswerRequest(std::int32_t result, std::int32_t retCode);
  std::vector<morvane::av::tagVideoFastCtrl> FastCtrls();
  std::vector<std::vector<std::uint8_t>> SentStreams();

  std::uint32_t GetRoomState() override;
  void SetRoomState(std::uint32_t state) override;
  bool GetCurServerEntry(std::uint64_t*) override { return false; }
  bool CreateCsProcessor(morvane::av::IAVGCsProcessor**) override { return false; }
  void SetRequestHandler(morvane::av::CRoomStateHandler*) override {}
  void Request_AsynCallback(morvane::av::IAVGRoomRequestCallback* callback, std::int32_t eResult,
                            std::int32_t nRetCode, morvane::av::tagCsCmdDataReply* reply,
                            std::uint32_t roomId, std::uint32_t bNewRoom, std::uint32_t value,
                            morvane::av::tagAbilityOptionRes* res,
                            const std::vector<morvane::av::tagRoomUserEntry>& users) override;
  void Quit_AsynCallback(morvane::av::IAVGRoomQuitCallback*, std::int32_t,
                         morvane::av::tagCsCmdDataReply*, std::uint32_t) override {}
  bool Create(std::uint32_t roomId, const morvane::av::tagCsServerEntry* servers,
              std::uint32_t count, const std::uint8_t* auth, std::uint32_t authLength,
              morvane::av::SessionProxy* session, morvane::av::IAVGRoomSink* sink) override;
  void Destroy() override;
  bool Request(bool protobufMode, morvane::av::tagAVGAbilityOption* option,
               morvane::av::IAVGRoomRequestCallback* callback, std::uint32_t value1,
               std::uint32_t value2, std::uint32_t extra) override;
  bool Quit(std::uint32_t reason, morvane::av::IAVGRoomQuitCallback* callback) override;
  std::uint32_t GetRoomID() override { return roomId; }
  void AsynStartHello() override;
  bool SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t value,
                  std::uint8_t kind, std::uint32_t value2) override;
  void SetGroupID(std::uint32_t groupId) override;
  bool SetUDTParam(const morvane::av::tagSpeciUDTParam* param) override;
  bool SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) override;
  bool SendScPushReply(morvane::av::tagScPushPacketRecv* push,
                       morvane::av::tagScPushDataReply* reply) override;
  void SetUserQuality(std::uint64_t tinyId, std::uint32_t first, std::uint32_t second) override;
  bool SendVideoFastCtrl(const morvane::av::tagVideoFastCtrl& record) override;
  std::int32_t GetRoomEventData(std::uint32_t event, std::uint32_t value, void* data) override;
  std::uint32_t GetVideoRecvMode() override { return videoRecvMode; }
  std::uint32_t GetUDTVersion() override { return 1; }
  void SetUDTVersion(std::uint32_t version) override;
  bool ChangeAVState(std::uint32_t state, morvane::av::IAVGChangeAVStateCallback* cb) override;
  bool GetRequestedAVState(std::uint32_t* state,
                           morvane::av::IAVGChangeAVStateCallback** cb) override;
  bool RequestView(const morvane::av::tagAVGView* views, std::uint32_t count, std::uint32_t flags,
                   morvane::av::IAVGRequestViewCallback* callback) override;
  std::vector<morvane::av::tagRequestViewInfo> GetRequestViewInfo() override { return viewInfo; }

 private:
  ~SessionRoomLogic() override;
  void Record(std::string text);

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint32_t state_ = 0;
  morvane::av::AVObjectPtr<morvane::av::IAVGRoomSink> sink_;
  morvane::av::AVObjectPtr<morvane::av::IAVGRoomQuitCallback> quit_;
  morvane::av::AVObjectPtr<morvane::av::IAVGRoomRequestCallback> request_;
  std::vector<morvane::av::tagVideoFastCtrl> fastCtrls_;
  std::vector<std::vector<std::uint8_t>> streams_;
};

class SessionRoomLogicFactory final : public morvane::av::IAVGRoomLogicFactory {
 public:
  morvane::av::ICoreRoomLogic* CreateRoomLogic() override;
  // Each logic made, with one reference (released by the destructor).
  std::vector<SessionRoomLogic*> Made();
  // The next logics' script.
  bool createOk = true;
  bool requestOk = true;
  bool quitOk = true;
  ~SessionRoomLogicFactory() override;

 private:
  std::mutex mutex_;
  std::vector<SessionRoomLogic*> made_;
};

// Registers a fresh factory (and removes it again when the returned holder goes).
std::shared_ptr<SessionRoomLogicFactory> RegisterSessionRoomLogicFactory();
void UnregisterSessionRoomLogicFactory();

}  // namespace avengine_test
