#pragma once
// A stand-in of the room logic for the room command handlers: its room state, its proxy, a list
// of interface servers with real network processors made one after the other
// (`CreateCsProcessor`), channel states of the current processor forwarded to the current
// request handler on the main loop, and the room request outcomes recorded there.
//
// Thread: the main thread (the test's), except what the command handlers call on a processor's
// network thread, as they do on the room logic: the room state (atomic), the request handler
// (under the fake's lock) and the two answers, which hop to the main loop first as the room
// logic's do. The processors' sinks only post.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/ICoreCsProcessor.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/RoomStateHandler.h"
#include "avbase/common/AVObjectPtr.h"

namespace avengine_test {

struct RequestOutcome {
  std::int32_t eResult = 0;
  std::int32_t nRetCode = 0;
  std::uint32_t roomId = 0;
  std::uint32_t bNewRoom = 0;
  std::uint32_t value = 0;
  bool hadAbilityResponse = false;
  size_t users = 0;
  bool hadCallback = false;
};

class FakeRoomLogic final : public morvane::av::ICoreRoomLogic {
 public:
  FakeRoomLogic(std::vector<morvane::av::tagCsServerEntry> servers,
                morvane::av::tagRoomInfo* room);

  morvane::av::CRoomLogicProxy* Proxy() const { return m_pProxy; }
  // Clears the proxy (the room logic going away) and drops the processor.
  void Detach();

  std::uint32_t GetRoomState() override { return m_state.load(); }
  void SetRoomState(std::uint32_t state) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.store(state);
    m_stateHistory.push_back(state);
  }
  bool GetCurServerEntry(std::uint64_t* entry) override;
  bool CreateCsProcessor(morvane::av::IAVGCsProcessor** out) override;
  void SetRequestHandler(morvane::av::CRoomStateHandler* handler) override;
  void Request_AsynCallback(morvane::av::IAVGRoomRequestCallback* callback, std::int32_t eResult,
                            std::int32_t nRetCode, morvane::av::tagCsCmdDataReply* reply,
                            std::uint32_t roomId, std::uint32_t bNewRoom, std::uint32_t value,
                            morvane::av::tagAbilityOptionRes* res,
                            const std::vector<morvane::av::tagRoomUserEntry>& users) override;

  void Quit_AsynCallback(morvane::av::IAVGRoomQuitCallback* callback, std::int32_t eResult,
                         morvane::av::tagCsCmdDataReply* reply, std::uint32_t roomId) override;
  const std::vector<std::vector<std::int32_t>>& QuitOutcomes() const { return m_quitOutcomes; }

  morvane::av::IAVGCsProcessor* Current() const { return m_current.Get(); }
  morvane::av::CRoomStateHandler* Handler();
  size_t ServersUsed() const { return m_next; }
  // Channel state changes the main loop has seen, of any processor.
  size_t StateEventsSeen() const { return m_stateEvents; }
  const std::vector<RequestOutcome>& Outcomes() const { return m_outcomes; }
  std::vector<std::uint32_t> StateHistory();
  // Protobuf frames that matched no command (pushes and headless frames), from any thread.
  size_t UnmatchedFrames();
  // Binary pushes of the processors, on their network threads (set before the first one).
  std::function<void(morvane::av::tagScPushPacketRecv*)> onPush;
  std::function<void(morvane::av::tagPBCmdPacket*)> onPBPush;

 private:
  class ProcessorSink;
  ~FakeRoomLogic() override;
  void OnState(size_t index, std::uint32_t from, std::uint32_t to);

  std::vector<morvane::av::tagCsServerEntry> m_servers;
  morvane::av::TagObjPtr<morvane::av::tagRoomInfo> m_room;
  morvane::av::CRoomLogicProxy* m_pProxy;
  std::atomic<std::uint32_t> m_state{0};
  std::vector<std::uint32_t> m_stateHistory;  // guarded by m_mutex
  size_t m_next = 0;
  morvane::av::AVObjectPtr<morvane::av::IAVGCsProcessor> m_current;
  morvane::av::AVObjectPtr<morvane::av::CRoomStateHandler> m_handler;  // guarded by m_mutex
  std::vector<RequestOutcome> m_outcomes;
  size_t m_stateEvents = 0;
  std::vector<std::vector<std::int32_t>> m_quitOutcomes;
  std::mutex m_mutex;      // taken alone; nothing is called under it
  size_t m_unmatched = 0;  // guarded by m_mutex
};

// Records node points as (stage, node, code).
class RecordingNodeRecord final : public morvane::av::IAVNodeRecord {
 public:
  void RecordNodeInfo(std::uint32_t path, std::uint32_t point, std::uint64_t value1,
                      std::uint64_t) override {
    std::lock_guard<std::mutex> lock(mu);
    points.push_back({path, point, value1});
  }
  void ResetNodeInfo(std::uint32_t) override {}
  // Whether (stage, node) was recorded with `code`.
  bool Has(std::uint32_t path, std::uint32_t point, std::uint64_t code) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& p : points)
      if (p[0] == path && p[1] == point && p[2] == code) return true;
    return false;
  }
  std::mutex mu;
  std::vector<std::array<std::uint64_t, 3>> points;
};

}  // namespace avengine_test
