#pragma once
// Doubles around a real room logic: a room sink that records every notification (optionally
// starting the hello when the room is entered, as the session does), request and quit
// recorders, and a harness that makes a room logic over loopback interface servers and tears it
// down, waiting until every processor has gone.
//
// Thread: notifications arrive on any thread; every recorder takes its own lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/IAVGRoomSink.h"

namespace avengine_test {

// Uins of a `bi_array` of `tagAVGUserInfo`, in array order.
std::vector<std::uint64_t> UinsOf(morvane::av::bi_array* users);

class RecordingRoomSink final : public morvane::av::IAVGRoomSink {
 public:
  void RoomLogic_OnStateChanged(morvane::av::ICoreRoomLogic* logic, std::uint32_t from,
                                std::uint32_t to) override;
  void RoomLogic_OnConnectBreakup(morvane::av::ICoreRoomLogic*) override { Add("breakup"); }
  void RoomLogic_OnHelloBegin(morvane::av::ICoreRoomLogic*, morvane::av::tagHelloSend*) override;
  void RoomLogic_OnHelloEnd(morvane::av::ICoreRoomLogic*, std::uint32_t rtt,
                            std::uint16_t loss) override;
  void RoomLogic_OnServerRefused(morvane::av::ICoreRoomLogic*, std::uint16_t sub,
                                 std::int32_t code) override;
  void RoomLogic_OnSelfAudioBeSelected(morvane::av::ICoreRoomLogic*, std::uint8_t v) override {
    Add("selfaudio " + std::to_string(v));
  }
  void RoomLogic_OnRecvCodecHwFlag(morvane::av::ICoreRoomLogic*, std::uint32_t v) override {
    Add("hwflag " + std::to_string(v));
  }
  void RoomLogic_OnUserJoin(morvane::av::ICoreRoomLogic*, morvane::av::bi_array* u) override {
    AddList("join", u);
  }
  void RoomLogic_OnUserDelete(morvane::av::ICoreRoomLogic*, morvane::av::bi_array* u) override {
    AddList("delete", u);
  }
  void RoomLogic_OnUserInfoUpdate(morvane::av::ICoreRoomLogic*,
                                  morvane::av::bi_array* u) override {
    AddList("update", u);
  }
  void RoomLogic_OnUserPosChanged(morvane::av::ICoreRoomLogic*,
                                  morvane::av::bi_array* u) override {
    AddList("pos", u);
  }
  void RoomLogic_OnUserNetStateNotify(morvane::av::ICoreRoomLogic*,
                                      morvane::av::bi_array* states) override;
  void RoomLogic_OnRecvOtherScPush(morvane::av::ICoreRoomLogic*,
                                   morvane::av::tagScPushPacketRecv* push) override;
  // The push families' notifications: "kickout <type>", "ban <banned> <uin> <time> <remaining>",
  // "0x1b <ability present>".
  void RoomLogic_OnServerKickOut(morvane::av::ICoreRoomLogic*, std::uint8_t type) override {
    Add("kickout " + std::to_string(type));
  }
  void RoomLogic_OnBanNotify(morvane::av::ICoreRoomLogic*,
                             const morvane::av::tagBanNotifyInfo& info) override;
  void RoomLogic_OnUserVideoStateChanged(morvane::av::ICoreRoomLogic*,
                                         morvane::av::bi_array* u) override {
    AddList("videostate", u);
  }
  // "qos audio <rate> <switches hex> <half switches hex>|none video <big w>x<h> <udt> <refresh>
  // small <udt>|none sub <udt>|none" or "qos audio none video none".
  void RoomLogic_OnRecvQosPush(morvane::av::ICoreRoomLogic*, morvane::av::tagAVGAbilityOption*,
                               morvane::av::tagQosAudioParam* audio,
                               morvane::av::tagVideoQosPush* video) override;
  void RoomLogic_OnRecv0x1BScPush(morvane::av::ICoreRoomLogic*,
                                  morvane::av::tagAVGAbilityOption* ability) override {
    Add(std::string("0x1b ") + (ability != nullptr ? "1" : "0"));
  }

  std::vector<std::string> Events();
  // Events starting with `prefix`.
  std::vector<std::string> EventsOf(const std::string& prefix);
  size_t Count(const std::string& prefix) { return EventsOf(prefix).size(); }
  std::vector<std::uint32_t> States();
  void Clear();

  // Called with the new state on every change (the session's part).
  std::function<void(morvane::av::ICoreRoomLogic*, std::uint32_t)> onState;
  // Fills each hello record before it leaves (the session's part).
  std::function<void(morvane::av::tagHelloSend*)> onHelloBegin;

 private:
  void Add(const std::string& event);
  void AddList(const std::string& name, morvane::av::bi_array* users);

  std::mutex m_mutex;
  std::vector<std::string> m_events;  // guarded by m_mutex
  std::vector<std::uint32_t> m_states;  // guarded by m_mutex
};

class RecordingRequest final : public morvane::av::IAVGRoomRequestCallback {
 public:
  void OnRequestCallback(morvane::av::IAVGRoomRequestCallback* self, std::int32_t eResult,
                         std::int32_t nRetCode, morvane::av::tagCsCmdDataReply* reply,
                         std::uint32_t roomId, std::uint32_t bNewRoom, std::uint32_t value,
                         const std::vector<morvane::av::tagRoomUserEntry>& users) override;
  // Rows of (result, code, room, new room, value, on the main thread 1/0).
  std::vector<std::vector<std::int64_t>> Calls();

 private:
  std::mutex m_mutex;
  std::vector<std::vector<std::int64_t>> m_calls;  // guarded by m_mutex
};

class RecordingAccept final : public morvane::av::IAVGRoomAcceptCallback {
 public:
  void OnAcceptCallback(std::int32_t eResult, std::int32_t nRetCode, std::uint32_t roomId,
                        morvane::av::bi_array* members, std::uint32_t value) override;
  // Rows of (result, code, room, member count or -1 without a list, value, on the main thread).
  std::vector<std::vector<std::int64_t>> Calls();

 private:
  std::mutex m_mutex;
  std::vector<std::vector<std::int64_t>> m_calls;  // guarded by m_mutex
};

class RecordingQuit final : public morvane::av::IAVGRoomQuitCallback {
 public:
  void OnQuitCallback(std::int32_t eResult, morvane::av::tagCsCmdDataReply* reply,
                      std::uint32_t roomId) override;
  // Rows of (result, server code or 1 without a reply, room, on the main thread 1/0).
  std::vector<std::vector<std::int64_t>> Calls();

 private:
  std::mutex m_mutex;
  std::vector<std::vector<std::int64_t>> m_calls;  // guarded by m_mutex
};

// A TCP server entry on 127.0.0.1.
morvane::av::tagCsServerEntry LocalTcpEntry(std::uint16_t port);

// Threads of this process running a room processor's network task ("sdk_task_network").
int NetworkThreadCount();

// Releases a room logic the way its owner does (Destroy, then the last reference) and waits
// until its processors have torn down and its task-thread delete has run.
void DestroyRoomLogic(morvane::av::CAVGRoomLogic*& logic);

}  // namespace avengine_test
